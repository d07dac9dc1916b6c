// kvget: downloads one file with the download engine (a domain source, up to two sources pinned
// to server addresses, an optional CDN fallback, resume data beside the file) and exits 0 only
// when the file is complete and, with --md5, has that digest. Ctrl-C cancels in order and keeps
// the resume data, so the same command continues where it stopped.

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commonlib/DownloadEngine.h"
#include "commonlib/DownloadTaskQueue.h"
#include "commonlib/http/Transports.h"
#include "commonlib/logger/TraceLogger.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/MD5.h"
#include "commonlib/util/StringUtils.h"
#include "platform/EventLoop.h"
#include "platform/Paths.h"
#include "tools/kvget/KvgetOptions.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDigest = 3;
constexpr int kExitCancelled = 130;
constexpr uint32_t kServiceMs = 500;

const char kUsage[] =
    "usage: kvget URL --out PATH --size N [--ips A;B;C] [--md5 HEX] [--cdn HOST --cdn-min-speed BPS]\n"
    "             [--quiet] [--verbose]\n";

struct Run {
  bool quiet = false;
  bool finished = false;
  int et = -1;
  int ec = -1;
  std::wstring path;
};
Run g_run;

void OnProgress(int32_t, int64_t expected, int64_t completed, int32_t speed) {
  if (g_run.quiet) return;
  CDownloadTask* task = CDownloadTaskQueue::Instance().FindTask(g_run.path);
  const size_t sources = task ? task->Sources().size() : 0;
  const double percent = expected > 0 ? static_cast<double>(completed) * 100.0 / static_cast<double>(expected) : 0.0;
  std::fprintf(stderr, "\r%5.1f%%  %s / %s  %s/s  sources:%zu   ", percent, WideToUtf8(FormatSize(completed, true)).c_str(),
               WideToUtf8(FormatSize(expected, true)).c_str(), WideToUtf8(FormatSize(speed, true)).c_str(), sources);
  std::fflush(stderr);
}

void OnDone(int32_t, int et, int ec) {
  g_run.finished = true;
  g_run.et = et;
  g_run.ec = ec;
  platform::PostQuit(et == 0 && ec == 0 ? kExitDone : kExitFailed);
}

bool DigestMatches(const std::string& hostPath, const std::string& expected) {
  MD5 digest(std::fopen(hostPath.c_str(), "rb"));
  std::string hex = digest.hex_digest();
  std::string want = expected;
  for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !hex.empty() && hex == want;
}

int Download(const KvgetOptions& options, const std::string& hostPath) {
  std::wstring windowsPath;
  if (!platform::FromHostPath(hostPath, windowsPath)) {
    std::fprintf(stderr, "kvget: cannot use the path %s\n", hostPath.c_str());
    return kExitUsage;
  }
  g_run.path = windowsPath;
  g_run.quiet = options.quiet;
  InitMainThreadTasks();
  StartDownloadEngine();
  int serviceTicks = 0;
  const uintptr_t service =
      platform::SetThreadTimer(kServiceMs, [&serviceTicks](uintptr_t) { ServiceTransports(serviceTicks++ % 2 == 0); });
  platform::SetCloseRequestHandler([] {
    CancelDownload(g_run.path);
    platform::PostQuit(kExitCancelled);
  });
  const bool started = DownloadFile(Utf8ToWide(options.url), Utf8ToWide(options.ips), Utf8ToWide(options.cdnHost),
                                    options.cdnMinSpeed, windowsPath, Utf8ToWide(options.md5.empty() ? options.url : options.md5),
                                    options.size, "", 0, &OnProgress, &OnDone);
  int code = kExitFailed;
  if (started || g_run.finished) code = platform::RunMessageLoop();
  platform::SetCloseRequestHandler(nullptr);
  platform::KillThreadTimer(service);
  StopDownloadEngine();
  ShutdownMainThreadTasks();
  if (!options.quiet) std::fprintf(stderr, "\n");
  if (code == kExitCancelled) {
    std::fprintf(stderr, "kvget: cancelled; run the same command again to continue\n");
    return code;
  }
  if (!g_run.finished || g_run.et != 0 || g_run.ec != 0) {
    std::fprintf(stderr, "kvget: download failed (et %d, ec %d)\n", g_run.et, g_run.ec);
    return kExitFailed;
  }
  if (!options.md5.empty() && !DigestMatches(hostPath, options.md5)) {
    std::fprintf(stderr, "kvget: the file does not match --md5\n");
    return kExitDigest;
  }
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  KvgetOptions options;
  std::string error;
  if (!options.Parse(std::vector<std::string>(argv + 1, argv + argc), error)) {
    std::fprintf(stderr, "kvget: %s\n%s", error.c_str(), kUsage);
    return kExitUsage;
  }
  // The engine's log lines are for diagnosis only.
  if (!options.verbose) CSingleton<TraceLogger>::Instance().SetSettings(nullptr);
  const std::string hostPath = std::filesystem::absolute(options.out).lexically_normal().string();
  return Download(options, hostPath);
}
