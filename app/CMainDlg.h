#pragma once
// The installer's only top-level window: the one-click page, the directory page and the progress
// page; it owns the install job, hears its events, asks the few questions an install needs, and
// hands the downloaded package to the launcher installation. In silent mode the same window is
// built and never shown, asks nothing, and ends with an exit code that tells the caller the
// outcome (see SilentExitCode).
//
// Main thread only, except the ILauncherInstallHost operations the install thread calls: they
// only post to the main thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Updater/IGameEventListener.h"
#include "app/ILauncherInstallHost.h"
#include "app/LauncherInstall.h"
#include "skinui/Window.h"

class CMsgBoxDlg;
class CUpdater;

class CMainDlg : public skinui::Window, public IGameEventListener, public ILauncherInstallHost {
 public:
  // How a silent run ended: the process's exit code.
  enum SilentExit : int {
    kSilentInstalled = 0,      // the package ran and the launcher is in the install directory
    kSilentNoDirectory = 2,    // no usable install directory
    kSilentGaveUp = 3,         // install information or download failed until the eleventh retry tick
    kSilentDamaged = 4,        // the downloaded package failed its check and was never run
    kSilentInterrupted = 5,    // closed (a close request) before the install ended
    kSilentNoLauncher = 6,     // the package ran but left no launcher in the install directory
  };

  static constexpr uintptr_t kRetryTimerId = 12;
  static constexpr uint32_t kRetryPeriodMs = 5000;
  static constexpr uintptr_t kOverwriteQuestionTimerId = 13;
  static constexpr uintptr_t kFlashTimerId = 1;
  static constexpr int kSilentRetryLimit = 10;

  // The install settings come from the application (the build's channel id, the game id, the run
  // option); tests hand in their own.
  CMainDlg();
  explicit CMainDlg(LauncherInstall::Settings settings);
  ~CMainDlg() override;

  // The exit code of a silent run once the window is gone.
  int SilentExitCode() const;
  int32_t GameId() const { return m_gameId; }
  LauncherInstall& Install() { return m_install; }
  CUpdater* Job() const { return m_job.get(); }

  // Redraws the progress bar from the state; a flash step moves the highlight on.
  void DrawProgress(bool flashStep);
  int FlashPosition() const { return m_flashPosition; }
  static int32_t SilentRetryCount() { return s_silentRetryCount; }
  // The licence agreement page that "btn_agreement" opens.
  static std::wstring AgreementUrl();

  // IGameEventListener
  void OnReservedEvent0() override {}
  void OnReservedEvent1() override {}
  void OnDownloadProgress(int64_t total, int64_t completed, int64_t speed) override;
  void OnDownloadFinished(int32_t et, int32_t ec, const std::wstring& text) override;
  void OnReservedEvent4() override {}
  void OnReservedEvent5() override {}
  void OnReservedEvent6() override {}
  void OnReservedEvent7() override {}
  void OnReservedEvent8() override {}
  void OnReservedEvent9() override {}
  void OnInstallInfo(int32_t et, int32_t ec, const std::wstring& version, const std::wstring& md5) override;

  // ILauncherInstallHost
  void StartInstallTimer() override;
  void PostDownloadLabelText(const std::wstring& text) override;
  void PostPackageDamaged() override;
  void PostClose(int result) override;

 protected:
  std::wstring ClassName() const override { return L"InstallPackages"; }
  std::wstring LayoutFile() const override { return L"InstallPackages.xml"; }
  void OnInit() override;
  void OnNotify(const skinui::Notification& notification) override;
  intptr_t HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  void OnFinalMessage() override;

 private:
  // Messages the install thread posts besides the damaged-package one.
  static constexpr uint32_t kLabelTextMessage = platform::kFirstUserMessage + 101;
  static constexpr uint32_t kInstallEndedMessage = platform::kFirstUserMessage + 102;

  void StartInstallJob();
  void StopJob();
  void FailurePath(int32_t et, int32_t ec);
  bool AgreementAccepted();
  // Step 5 of both install buttons: the local package runs at once, else a job starts.
  void StartFromProgressPage();
  void OnDirectoryChanged();
  void OnBrowseClicked();
  void OnAgreementClicked();
  void OnExitClicked();
  void OnInstallTimer();
  void OnRetryTimer();
  void OnOverwriteQuestion();
  void OnPackageDamaged();
  void OnInstallEnded(int result);
  // Ends a silent run with the outcome (the first one set counts).
  void EndSilently(SilentExit outcome);
  void SetText(skinui::Control* control, const std::wstring& text);
  bool Silent() const;

  LauncherInstall m_install;
  int32_t m_gameId = 0;

  skinui::Control* m_tabs = nullptr;
  skinui::Control* m_agree = nullptr;
  skinui::Control* m_editInput = nullptr;
  skinui::Control* m_tip = nullptr;
  skinui::Control* m_install2 = nullptr;
  skinui::Control* m_progress = nullptr;
  skinui::Control* m_downloadLabel = nullptr;
  skinui::Control* m_speedLabel = nullptr;

  CMsgBoxDlg* m_exitBox = nullptr;
  std::unique_ptr<CUpdater> m_job;
  bool m_failureBoxArmed = true;
  int m_flashPosition = 0;
  int64_t m_total = 0;
  int64_t m_completed = 0;

  bool m_silentOutcomeSet = false;
  SilentExit m_silentOutcome = kSilentInterrupted;

  // Where the install thread posts: set once at initialisation, so the thread never reads the
  // window's own handle while the main thread destroys the window.
  platform::WindowHandle m_postTarget = platform::WindowHandle::kNone;
  // The download label's text handed over by the install thread.
  std::mutex m_labelMutex;
  std::wstring m_pendingLabel;

  static int32_t s_silentRetryCount;
};
