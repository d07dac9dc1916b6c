/*
 * Finds an existing launcher, picks and checks install directories, and installs the launcher
 * package on a worker thread. BeginInstall copies what the thread needs into a shared Run, starts
 * the host's progress timer and starts InstallThread. The thread checks the package's MD5, clears
 * an old installation, runs the package, writes the channel file, waits for the progress counter
 * to reach its end and starts the launcher. The window's timer advances the counter through
 * OnInstallTimer, while the thread only sets finished. The thread reports only through Run::Post,
 * which Stop disables before waiting for the thread.
 */
#include "app/LauncherInstall.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "BuildSettings.h"
#include "app/ILauncherInstallHost.h"
#include "app/MainApp.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/ShellFolders.h"
#include "platform/Thread.h"

namespace {

constexpr wchar_t kLauncherExe[] = L"KavroLauncher.exe";
constexpr wchar_t kInstallerExe[] = L"kvinstaller.exe";
constexpr wchar_t kLocalPackageMarker[] = L"kvmain.dll";
constexpr wchar_t kLauncherRecordFile[] = L"KavroLaucher.ini";
constexpr wchar_t kLauncherRecordSection[] = L"Kavro-Launcher";
constexpr wchar_t kLauncherRecordKey[] = L"InstallPath";
constexpr uint32_t kLauncherRecordBuffer = 2048;
constexpr wchar_t kLauncherRegistryKey[] = L"SOFTWARE\\KavroLauncher";
constexpr wchar_t kLauncherRegistryValue[] = L"InstPath";
constexpr uint32_t kLauncherRegistryMaxBytes = 4096;
constexpr wchar_t kDriveSubDirectory[] = L"Kavro网络\\KavroQelm";
constexpr wchar_t kParentSubDirectory[] = L"KavroQelm";
// Drives are tried in this order by both DefaultInstallDir and ChooseQuickInstallDir.
constexpr const wchar_t* kDriveOrder[] = {L"D:\\", L"E:\\", L"C:\\", L"F:\\", L"G:\\"};
constexpr wchar_t kChannelFile[] = L"tg.id";
constexpr wchar_t kNoChannel[] = L"0";
constexpr wchar_t kInstallingText[] = L"安装中";
constexpr const wchar_t* kOverwrittenTrees[] = {L"\\bin\\", L"\\patch\\"};
constexpr const wchar_t* kOverwrittenFiles[] = {L"KavroLauncher.exe", L"ywupdate.ini",    L"uninst.exe",
                                                L"Launcher.ini",      L"tg.id",           L"preference.ini",
                                                L"GameSettings.ini"};
constexpr int kCloseResult = 1;

constexpr int32_t kCounterStep = 3;
constexpr int32_t kFinishedExtraStep = 6;
constexpr int32_t kSlowAbove = 450;
constexpr int32_t kSlowerAbove = 675;

constexpr size_t kMd5Chunk = 1024;
constexpr uint32_t kProcessEndWaitMs = 100;
// The install thread looks at its stop flag at least this often while it waits.
constexpr uint32_t kPackageWaitSliceMs = 100;
// A program file still open for writing cannot be started (a sharing violation; ETXTBSY on
// Linux): the download engine's last flush may hold the package for a few seconds after the
// download ends, and a virus scanner may hold a new program. Started again for up to 30 s.
constexpr uint32_t kPackageBusyPauseMs = 100;
// With the 100 ms pause between starts, 300 starts span about 30 s.
constexpr int kPackageBusyTries = 300;
constexpr uint32_t kCounterWaitSliceMs = 20;
// How long Stop waits for the thread; past it the thread ends on its own, touching only its Run.
constexpr auto kStopWait = std::chrono::seconds(2);

// Joins with one backslash and does not check for a trailing one.
std::wstring Join(const std::wstring& dir, const wchar_t* name) { return FormatW(L"%s\\%s", dir.c_str(), name); }

}  // namespace

// The window holds the Run and the thread's lambda holds another shared copy, so a detached thread
// keeps its Run alive after the window has let go of it.
struct LauncherInstall::Run {
  // Copied when the install begins; the thread reads nothing else of the window.
  std::wstring installDirectory;
  std::wstring installerPath;
  std::wstring expectedMd5;
  std::wstring channelId;
  int32_t gameId = 0;
  bool launchAfterInstall = true;
  // Set when an existing launcher was found; the thread then clears the old files before running
  // the package.
  bool launcherInstalled = false;
  // A local package: it may run without an expected MD5, it is not deleted when damaged, and its
  // progress runs from 0 to 100 instead of 90 to 100.
  bool installOnly = false;

  std::atomic<int32_t> counter{0};  // written by the window's timer only
  std::atomic<bool> finished{false};
  // Set by Stop; the thread checks it between steps and in each of its waits.
  std::atomic<bool> stop{false};

  std::mutex lock;
  std::condition_variable ended;
  bool done = false;                      // guarded by lock
  ILauncherInstallHost* host = nullptr;   // guarded by lock; null once stopped

  // Holding the lock while posting keeps Stop from returning in the middle of a post.
  template <class Call>
  void Post(Call call) {
    std::lock_guard<std::mutex> guard(lock);
    if (host != nullptr) call(*host);
  }

  void MarkDone() {
    {
      std::lock_guard<std::mutex> guard(lock);
      done = true;
    }
    ended.notify_all();
  }
};

LauncherInstall::Settings LauncherInstall::Settings::FromApplication() {
  Settings settings;
  settings.channelId = MainApp::Instance().ChannelId();
  // The application's game id is used unless it is 0; in that case the build's game id is used.
  settings.gameId = MainApp::Instance().GameId() != 0 ? MainApp::Instance().GameId() : ToInt(BuildSettings::kGAME_ID);
  settings.launchAfterInstall = MainApp::Instance().LaunchAfterInstall();
  settings.moduleDirectory = GetModuleDirectory();
  return settings;
}

LauncherInstall::LauncherInstall(ILauncherInstallHost* host, Settings settings)
    : m_host(host), m_settings(std::move(settings)) {}

LauncherInstall::~LauncherInstall() { Stop(); }

// Tries the path recorded in the common application data INI file first, then the registry's
// InstPath. Either hit sets the launcher path and marks the launcher installed.
bool LauncherInstall::FindInstalledLauncher() {
  m_launcherPath.clear();
  const std::wstring folder = platform::CommonAppDataFolder();
  if (folder.empty()) return false;
  std::wstring recorded;
  platform::ReadProfileString(kLauncherRecordSection, kLauncherRecordKey, L"", recorded, kLauncherRecordBuffer,
                              Join(folder, kLauncherRecordFile));
  if (!recorded.empty() && PathExists(recorded)) {
    m_launcherPath = recorded;
    // The recorded value is the launcher's file path, so its parent is the install directory.
    m_installDirectory = ParentDir(recorded);
    m_launcherInstalled = true;
    return true;
  }
  platform::MachineRegistryKey key;
  if (key.Open(kLauncherRegistryKey) != 0) return false;
  std::wstring dir;
  bool found = false;
  if (key.QueryString(kLauncherRegistryValue, kLauncherRegistryMaxBytes, dir) == 0) {
    // The directory is kept even when the launcher is missing from it, so ChooseQuickInstallDir
    // still tries it first.
    m_installDirectory = dir;
    const std::wstring launcher = Join(dir, kLauncherExe);
    if (PathExists(dir) && PathExists(launcher)) {
      m_launcherPath = launcher;
      found = true;
    }
  }
  key.Close();
  if (found) m_launcherInstalled = true;
  return found;
}

void LauncherInstall::CheckLocalPackage() {
  const std::wstring& dir = m_settings.moduleDirectory;
  // Only a module directory holding kvmain.dll counts as a local package. It becomes the job
  // directory, and a kvinstaller.exe beside it makes the run install-only.
  if (!PathExists(Join(dir, kLocalPackageMarker))) return;
  m_jobDirectory = dir;
  if (PathExists(Join(dir, kInstallerExe))) m_installOnly = true;
}

std::wstring LauncherInstall::DefaultInstallDir() const {
  for (const wchar_t* root : kDriveOrder) {
    // Only the drive's presence is checked here, not space or writability; the result is empty
    // when none of the drives exists.
    if (DriveExists(root)) return root + std::wstring(kDriveSubDirectory);
  }
  return std::wstring();
}

std::wstring LauncherInstall::ChooseQuickInstallDir() const {
  // The directory already found or set wins when it is writable with more than kSpaceNeeded free.
  // An empty result means no candidate qualified.
  if (CanWriteDir(m_installDirectory) && HasEnoughSpace(m_installDirectory)) return m_installDirectory;
  for (const wchar_t* root : kDriveOrder) {
    const std::wstring candidate = root + std::wstring(kDriveSubDirectory);
    if (CanWriteDir(candidate) && HasEnoughSpace(candidate)) return candidate;
  }
  return std::wstring();
}

std::wstring LauncherInstall::HiddenModeInstallDir() const {
  // A KavroQelm directory next to the module's directory comes first. The fixed drives after it
  // need only be writable.
  const std::wstring beside = Join(ParentDir(m_settings.moduleDirectory), kParentSubDirectory);
  if (CanWriteDir(beside) && HasEnoughSpace(beside)) return beside;
  for (const std::wstring& root : platform::FixedDrives()) {
    const std::wstring candidate = root + kDriveSubDirectory;
    if (CanWriteDir(candidate)) return candidate;
  }
  return std::wstring();
}

bool LauncherInstall::HasEnoughSpace(const std::wstring& path) { return GetFreeSpace(path) > kSpaceNeeded; }

// Returns the first failing check: 1 for an invalid path or missing drive, 2 for too little space,
// 3 for a directory that cannot be written, and 0 for a usable one.
int LauncherInstall::ValidateInstallDir(const std::wstring& path) {
  if (!IsValidInstallPath(path) || !DriveExists(path)) return 1;
  if (GetFreeSpace(path) < kSpaceNeeded) return 2;
  if (!CanWriteDir(path)) return 3;
  return 0;
}

bool LauncherInstall::BeginInstall() {
  // Any previous run is stopped first and loses its host, so only the new run posts to the host.
  Stop();
  m_installerPath = Join(m_jobDirectory, kInstallerExe);
  auto run = std::make_shared<Run>();
  run->installDirectory = m_installDirectory;
  run->installerPath = m_installerPath;
  run->expectedMd5 = m_expectedMd5;
  run->channelId = m_settings.channelId;
  run->gameId = m_settings.gameId;
  run->launchAfterInstall = m_settings.launchAfterInstall;
  run->launcherInstalled = m_launcherInstalled;
  run->installOnly = m_installOnly;
  run->host = m_host;
  m_run = run;
  // The thread's last step waits for the counter that this timer advances, so without the timer
  // the launcher would never start.
  m_host->StartInstallTimer();
  m_thread = std::thread([run] {
    InstallThread(*run);
    // MarkDone runs whichever way InstallThread returned, which is what wakes Stop.
    run->MarkDone();
  });
  return true;
}

uint32_t LauncherInstall::LaunchInstalled() const {
  return StartProcess(m_launcherPath, LauncherCommandLine(m_launcherPath, m_settings.gameId));
}

// Sets stop, then clears the host under the lock, so a post in progress completes and no later one
// begins. It then waits up to 2 s for done. A thread that ended is joined; one that did not is
// detached and later ends touching only its own Run. Returns true with no run.
bool LauncherInstall::Stop() {
  if (!m_run) return true;
  Run& run = *m_run;
  run.stop = true;
  std::unique_lock<std::mutex> lock(run.lock);
  run.host = nullptr;
  const bool ended = run.ended.wait_for(lock, kStopWait, [&run] { return run.done; });
  lock.unlock();
  if (m_thread.joinable()) {
    if (ended) {
      m_thread.join();
    } else {
      m_thread.detach();
    }
  }
  return ended;
}

LauncherInstall::TimerStep LauncherInstall::OnInstallTimer() {
  TimerStep step;
  if (!m_run) {
    step.killTimer = true;
    return step;
  }
  // E.g. counter 450 unfinished becomes 453 and then 452 because it is above 450; the same counter
  // when finished becomes 459.
  const int32_t counter = AdvanceInstallCounter(m_run->counter.load(), m_run->finished.load());
  m_run->counter.store(counter);
  // Once the counter passes kInstallCounterEnd, the timer stops, and this tick's step leaves the
  // percentage at its default.
  if (counter > kInstallCounterEnd) {
    step.killTimer = true;
    return step;
  }
  step.percentage = InstallPercentage(counter, m_run->installOnly);
  return step;
}

// A tick adds 3, or 9 once finished. Before that, a result above 675 loses 2 (net +1) and one
// above 450 loses 1 (net +2), so progress slows while the package runs. E.g. 674 goes to 677 and
// then to 675.
int32_t LauncherInstall::AdvanceInstallCounter(int32_t counter, bool finished) {
  counter += kCounterStep;
  if (finished) return counter + kFinishedExtraStep;
  if (counter > kSlowerAbove) return counter - 2;
  if (counter > kSlowAbove) return counter - 1;
  return counter;
}

int32_t LauncherInstall::InstallPercentage(int32_t counter, bool installOnly) {
  // Install-only runs map the counter onto 0 to 100 and others onto 90 to 100, truncating. E.g. a
  // counter at half of kInstallCounterEnd gives 50 or 95.
  if (installOnly) return counter * 100 / kInstallCounterEnd;
  return counter * 10 / kInstallCounterEnd + 90;
}

bool LauncherInstall::InstallFinished() const { return m_run && m_run->finished.load(); }

int32_t LauncherInstall::InstallCounter() const { return m_run ? m_run->counter.load() : 0; }

std::wstring LauncherInstall::PackageCommandLine(const std::wstring& installerPath, const std::wstring& installDir) {
  // The directory is joined into the /unpack= switch before quoting, so the switch and the path
  // form one argument.
  return platform::QuoteProgramName(installerPath) + L" /S " + platform::QuoteArgument(L"/unpack=" + installDir, true) +
         L" /launch=off";
}

std::wstring LauncherInstall::LauncherCommandLine(const std::wstring& launcherPath, int32_t gameId) {
  return platform::QuoteProgramName(launcherPath) + L" -i " + platform::QuoteArgument(FormatW(L"%d", gameId), true) +
         L" -d";
}

void LauncherInstall::InstallThread(Run& run) {
  // A stop during the check also fails it; the run then returns without removing or reporting
  // anything.
  if (!PackageIntact(run)) {
    if (run.stop) return;
    // A damaged download left in place has the expected size, so the engine would take it as
    // complete next time and the same file would fail again forever. A local package is not ours.
    if (!run.installOnly) RemoveFile(run.installerPath);
    run.Post([](ILauncherInstallHost& host) { host.PostPackageDamaged(); });
    return;
  }
  run.Post([](ILauncherInstallHost& host) { host.PostDownloadLabelText(kInstallingText); });
  // Only a directory that held a launcher is cleared.
  if (run.launcherInstalled) CleanupOldInstall(run.installDirectory, run.stop);
  if (run.stop) return;
  RunPackage(run);
  if (run.stop) return;
  // A channel id of "0" means none, and then no tg.id is written.
  if (run.channelId != kNoChannel) WriteChannelId(run.installDirectory, run.channelId);
  StartLauncher(run);
  if (run.stop) return;
  // The close is posted only after the launcher step has run and the package file was removed.
  run.Post([](ILauncherInstallHost& host) { host.PostClose(kCloseResult); });
}

bool LauncherInstall::PackageIntact(const Run& run) {
  // A local package comes with no install information to compare it with.
  if (run.installOnly && run.expectedMd5.empty()) return true;
  // Downloaded code is never run unchecked.
  if (run.expectedMd5.empty()) return false;
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kRead;
  platform::File file = platform::File::Open(run.installerPath, options);
  if (!file.IsValid()) return false;
  MD5 digest;
  unsigned char chunk[kMd5Chunk];
  for (;;) {
    if (run.stop) return false;
    uint32_t done = 0;
    // A read error counts as damage, like a file that cannot be opened.
    if (!file.Read(chunk, sizeof(chunk), done)) return false;
    if (done == 0) break;
    digest.update(chunk, done);
  }
  digest.finalize();
  return Utf8ToWide(digest.hex_digest()) == ToLower(run.expectedMd5);
}

void LauncherInstall::RunPackage(Run& run) {
  // The package's outcome is not examined: the launcher is started either way.
  platform::Process package;
  const std::wstring commandLine = PackageCommandLine(run.installerPath, run.installDirectory);
  uint32_t started = package.Start(run.installerPath, commandLine);
  // Only a sharing violation is retried, with 100 ms between starts and at most 300 starts in all.
  // Any other start error skips the package, and the thread still goes on to write the channel
  // file and start the launcher.
  for (int tries = 1; started == platform::kErrorSharingViolation && tries < kPackageBusyTries; ++tries) {
    if (run.stop) return;
    platform::SleepMs(kPackageBusyPauseMs);
    started = package.Start(run.installerPath, commandLine);
  }
  if (started != 0) return;
  // Waiting in 100 ms slices lets a stop be seen within one slice.
  while (!package.Wait(kPackageWaitSliceMs)) {
    // Stopped: the package, a process of its own, goes on without us.
    if (run.stop) return;
  }
}

void LauncherInstall::CleanupOldInstall(const std::wstring& installDir, const std::atomic<bool>& stop) {
  // An empty directory would name the current drive's root.
  if (installDir.empty()) return;
  // Processes running from the install directory are handled one at a time. Each gets 100 ms to
  // end before it is terminated, and the loop repeats until none is found, one cannot be opened,
  // or the run is stopped.
  EnableDebugPrivilege();
  while (!stop) {
    const uint32_t pid = FindProcessInDir(installDir);
    if (pid == 0) break;
    platform::Process process;
    if (process.Open(pid) != 0) break;
    if (!process.Wait(kProcessEndWaitMs)) process.Terminate();
  }
  // These deletions run even when the loop above ended because of a stop.
  for (const wchar_t* tree : kOverwrittenTrees) DeleteDirectoryTree(installDir + tree);
  for (const wchar_t* file : kOverwrittenFiles) RemoveFile(Join(installDir, file));
}

void LauncherInstall::WriteChannelId(const std::wstring& directory, const std::wstring& id) {
  // The directory is created first so that the file can be opened even where the directory is
  // missing.
  CreateDir(directory);
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kWrite;
  options.creation = platform::FileCreation::kCreateAlways;
  platform::File file = platform::File::Open(Join(directory, kChannelFile), options);
  if (!file.IsValid()) return;
  // The id is decimal digits: one byte each, no line end, no byte-order mark.
  std::string bytes;
  for (wchar_t c : id) bytes += static_cast<char>(c);
  uint32_t written = 0;
  file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), written);
}

void LauncherInstall::StartLauncher(Run& run) {
  // Setting finished lets the timer add 9 a tick. The thread then polls every 20 ms until the
  // counter reaches kInstallCounterEnd, so the progress reaches its end before the launcher
  // starts.
  run.finished = true;
  while (run.counter.load() < kInstallCounterEnd) {
    if (run.stop) return;
    platform::SleepMs(kCounterWaitSliceMs);
  }
  if (run.stop) return;
  if (run.launchAfterInstall) {
    const std::wstring launcher = Join(run.installDirectory, kLauncherExe);
    StartProcess(launcher, LauncherCommandLine(launcher, run.gameId));
  }
  // The package file is removed whether or not the launcher was started, and for a local package
  // too.
  RemoveFile(run.installerPath);
}
