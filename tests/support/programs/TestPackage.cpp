// A stand-in for the package and the launcher in tests of the launcher installation; its file
// name picks the role.
//
// As "kvinstaller.exe" (the package): records its arguments in package-args.txt beside itself,
// waits while a file "hold" lies beside itself, then for /unpack=DIR creates DIR with
// KavroLauncher.exe (a copy of itself) and bin/core.dll, and records the launcher in
// C:\ProgramData\KavroLaucher.ini. Exits 0.
// As anything else (the launcher): appends its arguments to launcher-args.txt beside itself.
//
// Arguments are recorded as one line: joined by a tab, ended by a line feed.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace fs = std::filesystem;

namespace {

constexpr char kPackageName[] = "kvinstaller.exe";
constexpr char kUnpackOption[] = "/unpack=";
constexpr auto kHoldLimit = std::chrono::seconds(60);

void AppendArguments(const fs::path& file, int argc, char** argv) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  for (int i = 1; i < argc; ++i) out << (i > 1 ? "\t" : "") << argv[i];
  out << '\n';
}

std::string HostPath(const std::string& windowsPath) {
  std::string host;
  platform::ToHostPath(platform::HostToWide(windowsPath), host);
  return host;
}

int Unpack(const fs::path& self, int argc, char** argv) {
  const fs::path own = self.parent_path();
  AppendArguments(own / "package-args.txt", argc, argv);
  const auto start = std::chrono::steady_clock::now();
  while (fs::exists(own / "hold") && std::chrono::steady_clock::now() - start < kHoldLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(kUnpackOption, 0) == 0) dir = arg.substr(sizeof(kUnpackOption) - 1);
  }
  if (dir.empty()) return 2;
  const fs::path target = HostPath(dir);
  if (target.empty()) return 3;
  fs::create_directories(target / "bin");
  fs::copy_file(self, target / "KavroLauncher.exe", fs::copy_options::overwrite_existing);
  std::ofstream(target / "bin" / "core.dll") << "core";
  const fs::path record = HostPath("C:\\ProgramData\\KavroLaucher.ini");
  fs::create_directories(record.parent_path());
  std::ofstream(record, std::ios::binary) << "[Kavro-Launcher]\nInstallPath=" << dir << "\\KavroLauncher.exe\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self;
  if (!platform::ToHostPath(platform::ModulePath(), self)) return 4;
  if (fs::path(self).filename() == kPackageName) return Unpack(self, argc, argv);
  AppendArguments(fs::path(self).parent_path() / "launcher-args.txt", argc, argv);
  return 0;
}
