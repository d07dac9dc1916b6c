#pragma once
// The launcher installation and hand-off, owned by the main window: where an installed launcher
// is recorded, which directory to propose and when one is acceptable, and the install thread that
// checks and runs the package, writes the channel file and starts the launcher.
//
// Threading: every member runs on the main thread except the static thread operations
// (InstallThread, CleanupOldInstall, WriteChannelId, StartLauncher), which run on the install
// thread. That thread shares only its Run with this object: a copy of the state it needs, the
// install counter, its flags and the host, which Stop takes away. So it may outlive this object
// but never touches it, and posts nothing once stopped.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class ILauncherInstallHost;

class LauncherInstall {
 public:
  // Values the window hands in, so tests can choose them.
  struct Settings {
    std::wstring channelId;          // "0": no channel file
    int32_t gameId = 0;              // handed to the launcher
    bool launchAfterInstall = true;  // the run option
    std::wstring moduleDirectory;    // the executable's directory, where a local package lies

    // The build's channel id, the window's game id (the command line's, else the build's), the
    // run option, the executable's directory.
    static Settings FromApplication();
  };

  static constexpr uint64_t kSpaceNeeded = 157286400;
  static constexpr int32_t kInstallCounterEnd = 900;

  // What one tick of timer 11 asks of the window.
  struct TimerStep {
    bool killTimer = false;  // the counter has passed its end; nothing to show
    int32_t percentage = 0;  // for "%d%%" otherwise
  };

  // The host must outlive this object (Stop, run by the destructor, takes it from the thread).
  LauncherInstall(ILauncherInstallHost* host, Settings settings);
  ~LauncherInstall();
  LauncherInstall(const LauncherInstall&) = delete;
  LauncherInstall& operator=(const LauncherInstall&) = delete;

  // Sets the launcher path and the install directory (the latter possibly even when it returns
  // false); a true result also sets launcher installed.
  bool FindInstalledLauncher();
  // Sets the job directory and install only when a local package lies beside the executable.
  void CheckLocalPackage();
  std::wstring DefaultInstallDir() const;
  std::wstring ChooseQuickInstallDir() const;
  std::wstring HiddenModeInstallDir() const;
  static bool HasEnoughSpace(const std::wstring& path);
  // 0 valid, 1 invalid path, 2 not enough space, 3 not writable.
  static int ValidateInstallDir(const std::wstring& path);

  // Starts timer 11 and the install thread for the package in the job directory. True.
  bool BeginInstall();
  // Starts the installed launcher: 0 or a system error code.
  uint32_t LaunchInstalled() const;
  // Tells the install thread to stop, takes the host from it and waits a bounded time for it to
  // end. True when no thread is left running (it is left to end on its own otherwise).
  bool Stop();

  // One tick of timer 11 (main thread): advances the install counter.
  TimerStep OnInstallTimer();
  // The counter's step: +3, then +6 more when the install has finished, else -2 above 675 or -1
  // above 450.
  static int32_t AdvanceInstallCounter(int32_t counter, bool finished);
  static int32_t InstallPercentage(int32_t counter, bool installOnly);

  // The two command lines, each argument quoted so that it arrives as one.
  static std::wstring PackageCommandLine(const std::wstring& installerPath, const std::wstring& installDir);
  static std::wstring LauncherCommandLine(const std::wstring& launcherPath, int32_t gameId);

  // Install-thread operations. The stop flag ends waits and loops early.
  static void CleanupOldInstall(const std::wstring& installDir, const std::atomic<bool>& stop);
  static void WriteChannelId(const std::wstring& directory, const std::wstring& id);

  const std::wstring& InstallDirectory() const { return m_installDirectory; }
  void SetInstallDirectory(const std::wstring& dir) { m_installDirectory = dir; }
  const std::wstring& LauncherPath() const { return m_launcherPath; }
  const std::wstring& JobDirectory() const { return m_jobDirectory; }
  void SetJobDirectory(const std::wstring& dir) { m_jobDirectory = dir; }
  const std::wstring& InstallerPath() const { return m_installerPath; }
  const std::wstring& ExpectedMd5() const { return m_expectedMd5; }
  void SetExpectedMd5(const std::wstring& md5) { m_expectedMd5 = md5; }
  bool LauncherInstalled() const { return m_launcherInstalled; }
  bool InstallOnly() const { return m_installOnly; }
  bool InstallFinished() const;
  int32_t InstallCounter() const;

 private:
  struct Run;

  static void InstallThread(Run& run);
  static bool PackageIntact(const Run& run);
  static void RunPackage(Run& run);
  static void StartLauncher(Run& run);

  ILauncherInstallHost* m_host;
  const Settings m_settings;
  std::wstring m_installDirectory;
  std::wstring m_launcherPath;
  std::wstring m_jobDirectory;
  std::wstring m_installerPath;
  std::wstring m_expectedMd5;
  bool m_launcherInstalled = false;
  bool m_installOnly = false;
  std::shared_ptr<Run> m_run;
  std::thread m_thread;
};
