/*
 * Returns the shared application-data folder, or the usual system path when the shell lookup
 * fails.
 */
#include "platform/ShellFolders.h"

#include <windows.h>
#include <shlobj.h>

namespace platform {

std::wstring CommonAppDataFolder() {
  wchar_t path[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) {
    return L"C:\\ProgramData";
  }
  return path;
}

}  // namespace platform
