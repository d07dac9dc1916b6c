// A child for the tests of ChildProcess: it reports what it was given on its standard error, each
// item followed by a NUL, and ends as told.
//   kvtest_child args A...    the arguments after "args"
//   kvtest_child env NAME...  each variable's value, "-" when it is not set
//   kvtest_child exit N       nothing; exits with N
//   kvtest_child lock PATH once|hold
//                             opens the file at the Windows path for reading and writing (created
//                             when missing) and takes its lock: "L" when it got it, "S" when
//                             another holder refused it, "E" on another failure; with hold it
//                             keeps the lock until it is ended (a minute at most)
//   kvtest_child wait         "ready" once a close request would be handled; exits 3 on the
//                             request, 4 when none came within a minute

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Errors.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/TextCodec.h"

namespace {

constexpr int kClosed = 3;
constexpr int kNoCloseRequest = 4;
constexpr uint32_t kWaitLimitMs = 60000;

void Report(const std::string& item) {
  std::fwrite(item.data(), 1, item.size(), stderr);
  std::fputc('\0', stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string role = argv[1];
  if (role == "args") {
    for (int i = 2; i < argc; ++i) Report(argv[i]);
    return 0;
  }
  if (role == "env") {
    for (int i = 2; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      Report(value != nullptr ? value : "-");
    }
    return 0;
  }
  if (role == "exit" && argc == 3) return std::atoi(argv[2]);
  if (role == "lock" && argc == 4) {
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::kReadWrite;
    options.creation = platform::FileCreation::kOpenAlways;
    platform::File file = platform::File::Open(platform::HostToWide(argv[2]), options);
    const bool locked = file.IsValid() && file.TryLock();
    Report(locked ? "L" : platform::LastSystemError() == platform::kErrorSharingViolation ? "S" : "E");
    if (locked && std::string(argv[3]) == "hold") {
      platform::SetThreadTimer(kWaitLimitMs, [](uintptr_t) { platform::PostQuit(kNoCloseRequest); });
      return platform::RunMessageLoop();
    }
    return 0;
  }
  if (role == "wait") {
    platform::SetCloseRequestHandler([] { platform::PostQuit(kClosed); });
    platform::SetThreadTimer(kWaitLimitMs, [](uintptr_t) { platform::PostQuit(kNoCloseRequest); });
    Report("ready");
    return platform::RunMessageLoop();
  }
  return 2;
}
