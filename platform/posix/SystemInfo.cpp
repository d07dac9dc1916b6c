/*
 * Answers system queries on POSIX: the Windows version queries report nothing, the OS name is the
 * pretty name from the first readable os-release file, and the machine architecture decides
 * 64-bit.
 */
#include "platform/SystemInfo.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

#include "platform/TextCodec.h"

namespace platform {

namespace {

constexpr const char* kOsReleasePaths[] = {"/etc/os-release", "/usr/lib/os-release"};

std::string ReadOsRelease() {
  for (const char* path : kOsReleasePaths) {
    std::ifstream in(path);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  return std::string();
}

}  // namespace

bool GetReportedWindowsVersion(WindowsVersion* version) { return false; }

bool GetTrueWindowsVersion(WindowsVersion* version) { return false; }

bool IsServerProduct() { return false; }

std::wstring HostOsName() { return HostToWide(PrettyNameFromOsRelease(ReadOsRelease())); }

bool Is64BitSystem() {
  utsname name{};
  if (uname(&name) != 0) return sizeof(void*) == 8;
  std::string machine = name.machine;
  // A machine name ending in "64", such as x86_64 or aarch64, counts as 64-bit; if uname fails,
  // the pointer size decides.
  return machine.size() >= 2 && machine.compare(machine.size() - 2, 2, "64") == 0;
}

}  // namespace platform
