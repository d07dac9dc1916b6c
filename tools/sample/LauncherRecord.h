#pragma once
// The record through which the installer finds an installed launcher: "KavroLaucher.ini" in the
// common application-data folder, section "Kavro-Launcher", key "InstallPath" = the launcher
// executable's full Windows path.

#include <string>

// Writes the record (UTF-8, CRLF lines) in place of any earlier one; false with a reason.
bool WriteLauncherRecord(const std::wstring& launcherPath, std::string& error);
