// kvget: downloads one file with the download engine (a domain source, up to two sources pinned
// to server addresses, an optional CDN fallback, resume data beside the file) and exits 0 only
// when the file is complete and, with --md5, has that digest. Ctrl-C cancels in order and keeps
// the resume data, so the same command continues where it stopped. A failed attempt is started
// again after a pause (--retry), resuming from its resume data, unless its cause cannot change;
// every failure is reported in words.

#include <algorithm>
#include <cctype>
#include <climits>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <system_error>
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
#include "platform/Errors.h"
#include "platform/EventLoop.h"
#include "platform/Paths.h"
#include "tools/kvget/KvgetOptions.h"
#include "tools/kvget/KvgetRetryRule.h"
#include "tools/kvget/ResultWords.h"

namespace {

namespace fs = std::filesystem;

// Exit codes as listed in kHelp.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDigest = 3;
constexpr int kExitCancelled = 130;
// The service timer fires every 500 ms and ServiceTransports gets true on every other tick (ticks
// 0, 2, 4, ...), so the true case runs once a second.
constexpr uint32_t kServiceMs = 500;
// The engine keeps these beside the final file until the download completes.
constexpr char kTempSuffix[] = ".kvdt";
// The resume data name extends the temporary file name.
constexpr char kResumeSuffix[] = ".kvdt.kvmt";

const char kUsage[] =
    "usage: kvget URL --out PATH --size N [--ips A;B;C] [--md5 HEX] [--cdn HOST --cdn-min-speed BPS]\n"
    "             [--retry N] [--quiet] [--verbose]\n";

const char kHelp[] =
    "\n"
    "Downloads URL to PATH (N bytes) with the download engine. Resume data is kept beside PATH, so\n"
    "the same command continues an interrupted download.\n"
    "\n"
    "  --ips A;B;C        server addresses: up to two more sources pinned to them\n"
    "  --md5 HEX          the file's digest; a file that does not match is deleted\n"
    "  --cdn HOST         a fallback source on HOST when the others fail, or are slower than\n"
    "  --cdn-min-speed BPS  bytes per second for 20 s\n"
    "  --retry N          start a failed download again up to N times, 5 s apart (default 3),\n"
    "                     except when retrying cannot help (access denied, another process\n"
    "                     downloading to the same file, --size 0, a fresh download not\n"
    "                     matching --md5)\n"
    "  --quiet            no progress line\n"
    "  --verbose          the engine's log lines on standard error\n"
    "\n"
    "Exit codes:\n"
    "    0  the file is complete (and matches --md5)\n"
    "    1  the download failed; the last message names the cause\n"
    "    2  the command line is wrong\n"
    "    3  the file does not match --md5; it was deleted, so the same command downloads afresh\n"
    "  130  cancelled (Ctrl-C); the resume data is kept, so the same command continues\n";

// Shared state between the engine's callbacks and the attempt loop; it is global because
// OnProgress and OnDone are plain function pointers with no context.
struct Run {
  bool quiet = false;
  bool finished = false;
  int et = -1;
  int ec = -1;
  bool sourceFailed = false;
  SourceFailure lastSourceFailure;
  std::wstring path;
};
Run g_run;

void OnProgress(int32_t, int64_t expected, int64_t completed, int32_t speed) {
  if (g_run.quiet) return;
  CDownloadTask* task = CDownloadTaskQueue::Instance().FindTask(g_run.path);
  const size_t sources = task ? task->Sources().size() : 0;
  // For example 512 of 1024 bytes prints 50.0%; an unknown expected size prints 0.0% instead of
  // dividing by zero.
  const double percent = expected > 0 ? static_cast<double>(completed) * 100.0 / static_cast<double>(expected) : 0.0;
  // The leading \r rewrites the same line and the trailing blanks cover what is left of a longer
  // earlier line.
  std::fprintf(stderr, "\r%5.1f%%  %s / %s  %s/s  sources:%zu   ", percent, WideToUtf8(FormatSize(completed, true)).c_str(),
               WideToUtf8(FormatSize(expected, true)).c_str(), WideToUtf8(FormatSize(speed, true)).c_str(), sources);
  std::fflush(stderr);
}

// The task still exists here: its statistics record tells why the sources failed.
void OnDone(int32_t, int et, int ec) {
  // finished is set before the quit is posted, so Attempts can tell an engine that reported back
  // from one that never started.
  g_run.finished = true;
  g_run.et = et;
  g_run.ec = ec;
  if (const CDownloadTask* task = CDownloadTaskQueue::Instance().FindTask(g_run.path)) {
    g_run.sourceFailed = LastSourceFailure(task->Record()->EventLines(), g_run.lastSourceFailure);
  }
  // Ending the message loop with this code returns control to Attempt.
  platform::PostQuit(et == 0 && ec == 0 ? kExitDone : kExitFailed);
}

bool DigestMatches(const std::string& hostPath, const std::string& expected) {
  // Reads the downloaded file; an empty hex digest counts as a mismatch.
  MD5 digest(std::fopen(hostPath.c_str(), "rb"));
  std::string hex = digest.hex_digest();
  std::string want = expected;
  // The expected digest is lowercased, so --md5 given in upper case still matches a lowercase
  // digest.
  for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !hex.empty() && hex == want;
}

bool Exists(const std::string& path) {
  std::error_code error;
  // The error_code overload makes an unreadable path count as absent instead of throwing.
  return fs::exists(path, error);
}

// One run of the engine on the file: the loop's end code (done, failed or cancelled).
int Attempt(const KvgetOptions& options) {
  // Cleared so that a previous attempt's outcome cannot be read as this one's.
  g_run.finished = false;
  g_run.et = g_run.ec = -1;
  g_run.sourceFailed = false;
  // Ctrl-C cancels the task first, keeping its resume data, and then ends the loop with the
  // cancelled code.
  platform::SetCloseRequestHandler([] {
    CancelDownload(g_run.path);
    platform::PostQuit(kExitCancelled);
  });
  // Without --md5 the URL text is passed in the digest argument.
  const bool started = DownloadFile(Utf8ToWide(options.url), Utf8ToWide(options.ips), Utf8ToWide(options.cdnHost),
                                    options.cdnMinSpeed, g_run.path, Utf8ToWide(options.md5.empty() ? options.url : options.md5),
                                    options.size, "", 0, &OnProgress, &OnDone);
  int code = kExitFailed;
  // The loop also runs when DownloadFile returned false but OnDone already fired, so the quit that
  // OnDone posted is consumed here.
  if (started || g_run.finished) code = platform::RunMessageLoop();
  // Cleared so that Ctrl-C after the loop no longer cancels a download that has ended.
  platform::SetCloseRequestHandler(nullptr);
  if (!options.quiet) std::fprintf(stderr, "\n");
  return code;
}

// Waits before the next attempt; false when Ctrl-C ended the wait.
bool PauseBeforeRetry(int64_t ms) {
  // The wait is clamped to 1 ms .. INT32_MAX, so --retry-pause-ms 0 still waits 1 ms.
  const uint32_t period = static_cast<uint32_t>(std::clamp<int64_t>(ms, 1, INT32_MAX));
  const uintptr_t timer = platform::SetThreadTimer(period, [](uintptr_t) { platform::PostQuit(kExitDone); });
  platform::SetCloseRequestHandler([] { platform::PostQuit(kExitCancelled); });
  const int code = platform::RunMessageLoop();
  platform::SetCloseRequestHandler(nullptr);
  // The timer is killed after the loop so it cannot post a quit into a later attempt's loop.
  platform::KillThreadTimer(timer);
  return code != kExitCancelled;
}

void ReportFailure(const Run& run) {
  std::string text = "kvget: download failed: " + ResultWords(run.et, run.ec) + " (et " + std::to_string(run.et) +
                     ", ec " + std::to_string(run.ec) + ")";
  // The last source failure is added only when the engine ended with no source left and the record
  // named one.
  if (run.ec == CDownloadTask::kCodeNoSource && run.sourceFailed) {
    const SourceFailure& failure = run.lastSourceFailure;
    text += "; last source failure: " + SourceFailureWords(failure) + " (et " + std::to_string(failure.et) + ", ec " +
            std::to_string(failure.ec) + ")";
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

std::string PauseText(int64_t ms) {
  // 5000 gives "5 s", 1500 gives "1500 ms".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

int Attempts(const KvgetOptions& options, const std::string& hostPath) {
  int64_t retriesLeft = options.retries;
  for (;;) {
    KvgetAttempt attempt;
    // Read before the attempt, because the attempt itself creates the temporary and resume files.
    attempt.fresh = !Exists(hostPath) && !Exists(hostPath + kTempSuffix) && !Exists(hostPath + kResumeSuffix);
    attempt.size = options.size;
    attempt.retriesLeft = static_cast<int>(retriesLeft);
    if (Attempt(options) == kExitCancelled) {
      std::fprintf(stderr, "kvget: cancelled; run the same command again to continue\n");
      return kExitCancelled;
    }
    // Neither cancelled nor finished means DownloadFile refused to start and OnDone never came.
    if (!g_run.finished) {
      std::fprintf(stderr, "kvget: the download could not start\n");
      return kExitFailed;
    }
    attempt.et = g_run.et;
    attempt.ec = g_run.ec;
    const bool failed = g_run.et != 0 || g_run.ec != 0;
    if (failed) {
      ReportFailure(g_run);
    } else if (!options.md5.empty() && !DigestMatches(hostPath, options.md5)) {
      // Left in place, a damaged file of the right size would pass as complete on every rerun.
      attempt.digestMismatch = true;
      std::error_code error;
      const bool deleted = fs::remove(hostPath, error);
      std::fprintf(stderr, "kvget: checksum mismatch: the file does not match --md5; %s\n",
                   deleted ? "it was deleted, so the same command downloads it afresh"
                           : ("it could not be deleted: " + error.message()).c_str());
    }
    const KvgetStep step = NextKvgetStep(attempt);
    if (step == KvgetStep::kDone) return kExitDone;
    if (step == KvgetStep::kGiveUp) {
      // Explains a refusal only when retries were left, so giving up for lack of retries or for
      // --size 0 adds no line.
      if (retriesLeft > 0 && failed && !RetryCanHelp(attempt.et, attempt.ec)) {
        std::fprintf(stderr, "kvget: not retried: retrying cannot change %s\n", ResultWords(attempt.et, attempt.ec).c_str());
      }
      return attempt.digestMismatch ? kExitDigest : kExitFailed;
    }
    // With --retry 3, the first retry prints "retry 1 of 3", since retriesLeft is still 3.
    std::fprintf(stderr, "kvget: retrying in %s (retry %lld of %lld)\n", PauseText(options.retryPauseMs).c_str(),
                 static_cast<long long>(options.retries - retriesLeft + 1), static_cast<long long>(options.retries));
    --retriesLeft;
    if (!PauseBeforeRetry(options.retryPauseMs)) {
      std::fprintf(stderr, "kvget: cancelled; run the same command again to continue\n");
      return kExitCancelled;
    }
  }
}

int Download(const KvgetOptions& options, const std::string& hostPath) {
  std::wstring windowsPath;
  // A path that cannot be mapped to the engine's form is a command-line fault, hence the usage
  // exit code.
  if (!platform::FromHostPath(hostPath, windowsPath)) {
    std::fprintf(stderr, "kvget: cannot use the path %s\n", hostPath.c_str());
    return kExitUsage;
  }
  g_run.path = windowsPath;
  g_run.quiet = options.quiet;
  if (!InitMainThreadTasks()) {
    // Without the task window no transfer could ever report back: the download would never end.
    std::fprintf(stderr, "kvget: cannot start: the main thread's message window could not be created (error %u)\n",
                 platform::LastSystemError());
    return kExitFailed;
  }
  // The engine starts after the task window exists and everything is stopped in reverse order.
  StartDownloadEngine();
  int serviceTicks = 0;
  const uintptr_t service =
      platform::SetThreadTimer(kServiceMs, [&serviceTicks](uintptr_t) { ServiceTransports(serviceTicks++ % 2 == 0); });
  const int code = Attempts(options, hostPath);
  platform::KillThreadTimer(service);
  StopDownloadEngine();
  ShutdownMainThreadTasks();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Sets only the character classification locale to UTF-8.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  KvgetOptions options;
  std::string error;
  // argv[0], the program name, is skipped.
  if (!options.Parse(std::vector<std::string>(argv + 1, argv + argc), error)) {
    std::fprintf(stderr, "kvget: %s\n%s", error.c_str(), kUsage);
    return kExitUsage;
  }
  if (options.help) {
    std::fprintf(stdout, "%s%s", kUsage, kHelp);
    return kExitDone;
  }
  // The engine's log lines are for diagnosis only.
  if (!options.verbose) CSingleton<TraceLogger>::Instance().SetSettings(nullptr);
  // An absolute, normalized path names the same file however --out was spelled (for example
  // "dl/../a.bin" and "a.bin"), so a rerun finds the same temporary and resume files.
  const std::string hostPath = std::filesystem::absolute(options.out).lexically_normal().string();
  return Download(options, hostPath);
}
