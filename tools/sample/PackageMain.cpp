// kvinstaller.exe, the sample package the local stack serves: run silently as
//   kvinstaller.exe /S "/unpack=<install dir>" /launch=off
// it unpacks the launcher tree it carries into the install directory (created), records the
// launcher for the installer, and, unless /launch=off, starts the launcher.
// Exit codes: 0 done, 1 failed (reason on standard error), 2 refused (no /S or no /unpack=).

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/TextCodec.h"
#include "tools/sample/LauncherRecord.h"
#include "tools/sample/PackageOptions.h"
#include "tools/sample/PayloadArchive.h"

namespace {

constexpr int kFailed = 1;
constexpr int kRefused = 2;

int Fail(const std::string& reason) {
  std::fprintf(stderr, "kvinstaller: %s\n", reason.c_str());
  return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(platform::HostToWide(argv[i]));
  const PackageOptions options = PackageOptions::Parse(args);
  if (!options.Runnable()) {
    std::fprintf(stderr, "kvinstaller: runs only as: kvinstaller.exe /S \"/unpack=DIR\" [/launch=off]\n");
    return kRefused;
  }

  std::string self;
  std::string dir;
  std::wstring installDir;
  if (!platform::ToHostPath(platform::ModulePath(), self)) return Fail("cannot find my own executable");
  if (!platform::ToHostPath(options.unpackDir, dir)) {
    return Fail("no drive for " + platform::WideToHost(options.unpackDir));
  }
  // The record names the directory as the drive table does, whatever form the option had.
  if (!platform::FromHostPath(dir, installDir)) return Fail("no Windows path for " + dir);

  std::string error;
  PayloadArchive payload;
  if (!payload.Open(self, error) || !payload.ExtractTo(dir, error)) return Fail(error);
  const std::wstring launcher = installDir + L"\\KavroLauncher.exe";
  if (!WriteLauncherRecord(launcher, error)) return Fail(error);

  if (options.launch) {
    platform::Process process;
    if (process.Start(launcher, L"\"" + launcher + L"\"") != 0) {
      std::fprintf(stderr, "kvinstaller: the launcher did not start\n");
    }
  }
  return 0;
}
