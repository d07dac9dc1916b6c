/*
 * Builds the record path under the common application-data folder and converts it to a host path,
 * failing when no drive maps it. It then creates the parent folder and writes the launcher's path,
 * truncating any earlier file.
 */
#include "tools/sample/LauncherRecord.h"

#include <filesystem>
#include <fstream>

#include "platform/Paths.h"
#include "platform/ShellFolders.h"
#include "platform/TextCodec.h"

namespace fs = std::filesystem;

bool WriteLauncherRecord(const std::wstring& launcherPath, std::string& error) {
  const std::wstring recordPath = platform::CommonAppDataFolder() + L"\\KavroLaucher.ini";
  std::string host;
  if (!platform::ToHostPath(recordPath, host)) {
    error = "no drive for " + platform::WideToHost(recordPath);
    return false;
  }
  std::error_code ec;
  fs::create_directories(fs::path(host).parent_path(), ec);
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out << "[Kavro-Launcher]\r\nInstallPath=" << platform::WideToHost(launcherPath) << "\r\n";
  out.close();
  // Checked after close so that an error while flushing also counts as a failed write.
  if (out) return true;
  error = "cannot write " + host;
  return false;
}
