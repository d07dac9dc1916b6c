/*
 * Reports the common application data folder as a fixed drive C path.
 */
#include "platform/ShellFolders.h"

namespace platform {

std::wstring CommonAppDataFolder() { return L"C:\\ProgramData"; }

}  // namespace platform
