#pragma once
// Folders the shell names.

#include <string>

namespace platform {

// The common application-data folder: C:\ProgramData.
std::wstring CommonAppDataFolder();

}  // namespace platform
