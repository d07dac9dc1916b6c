/*
 * Main installer window. It chooses the install directory, runs a CUpdater job for the package and
 * draws a progress bar with a moving flash. It then drives LauncherInstall's install timer and
 * closes, either normally or, in a silent run, with an exit outcome. The job reports back as its
 * listener on this window's thread. The install thread talks to the window only through posted
 * messages, with m_labelMutex guarding the one shared text. A failed job arms the retry timer,
 * whose tick restarts the fetch from the first address.
 */
#include "app/CMainDlg.h"

#include <algorithm>
#include <utility>

#include "BuildSettings.h"
#include "Updater/Updater.h"
#include "app/CMsgBoxDlg.h"
#include "app/MainApp.h"
#include "commonlib/http/ResultCode.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Errors.h"
#include "skinui/host/Desktop.h"

namespace {

constexpr wchar_t kInfoTitle[] = L"提示信息";
constexpr wchar_t kLauncherExe[] = L"KavroLauncher.exe";
constexpr wchar_t kProgressBackground[] = L"file='progress_bk.png' corner='3,3,3,3'";
constexpr skinui::Colour kTipErrorColour = 0xFFFF0000;
constexpr skinui::Colour kTipSpaceColour = 0xFF444343;
constexpr wchar_t kInstallFolderName[] = L"KavroQelm";
constexpr int kFlashWidth = 80;
// Width of the flash image and how far the fore-flash layer trails behind the flash position, in
// pixels.
constexpr int kFlashTail = 230;
// The layer string is formatted into a buffer of this many characters, terminator included.
constexpr size_t kProgressImageBuffer = 519;

// Code 1 and code 2 each have their own message; every other non-zero code from ValidateInstallDir
// gets the third.
const wchar_t* DirectoryMessage(int code) {
  switch (code) {
    case 1: return L"安装目录无效，请选择正确的目录";
    case 2: return L"该磁盘剩余空间不足，请选择其他目录安装";
    default: return L"该目录权限不足，请选择其他目录安装";
  }
}

}  // namespace

// Shared by all dialogs and never reset in this file, so silent retries count for the whole
// process.
int32_t CMainDlg::s_silentRetryCount = 0;

CMainDlg::CMainDlg() : CMainDlg(LauncherInstall::Settings::FromApplication()) {}

CMainDlg::CMainDlg(LauncherInstall::Settings settings) : m_install(this, settings), m_gameId(settings.gameId) {}

CMainDlg::~CMainDlg() {
  StopJob();
  m_install.Stop();
}

int CMainDlg::SilentExitCode() const { return m_silentOutcome; }

bool CMainDlg::Silent() const { return MainApp::Instance().Hide(); }

void CMainDlg::SetText(skinui::Control* control, const std::wstring& text) {
  if (control) control->SetText(text);
}

// ---- initialisation ----

void CMainDlg::OnInit() {
  m_tabs = FindControl(L"tb_main");
  m_agree = FindControl(L"opt_agree");
  m_editInput = FindControl(L"edit_input");
  m_tip = FindControl(L"lb_tip");
  m_install2 = FindControl(L"btn_install2");
  m_progress = FindControl(L"pro_InstallProgress");
  m_downloadLabel = FindControl(L"lb_download");
  m_speedLabel = FindControl(L"lb_speed");
  // The install thread's posts target this handle.
  m_postTarget = Handle();
  // A 20 ms control timer arrives as a timer notification and advances the flash in DrawProgress.
  if (m_progress) SetControlTimer(m_progress, kFlashTimerId, 20);

  m_install.FindInstalledLauncher();
  if (Silent()) {
    const std::wstring dir = m_install.HiddenModeInstallDir();
    m_install.SetInstallDirectory(dir);
    m_install.SetJobDirectory(dir);
    if (dir.empty()) {
      LOG_ERRO(L"静默安装没有可用的安装目录");
      EndSilently(kSilentNoDirectory);
      return;
    }
    StartInstallJob();
    return;
  }
  if (m_install.LauncherInstalled()) {
    // The overwrite question waits for a timer message instead of being asked inside OnInit.
    SetTimer(kOverwriteQuestionTimerId, 100);
    return;
  }
  m_install.CheckLocalPackage();
}

// ---- the job ----

void CMainDlg::StartInstallJob() {
  KillTimer(kRetryTimerId);
  // Re-arming lets the next failure show its box again.
  m_failureBoxArmed = true;
  SetText(m_downloadLabel, L"下载中");
  SetText(m_speedLabel, L"");
  if (m_progress) m_progress->SetBackgroundImage(kProgressBackground);
  // The previous job is stopped first, which destroys its helper window, so its late callbacks
  // find nothing.
  StopJob();
  m_job = std::make_unique<CUpdater>(m_install.JobDirectory(), this, 0);
  m_job->CreateHelperWindow();
  if (CreateDir(m_install.JobDirectory())) {
    m_job->FetchInstallInfo();
    return;
  }
  // Interactive, the job stays idle; a silent run would wait for nothing, so it ends.
  if (Silent()) EndSilently(kSilentNoDirectory);
}

void CMainDlg::StopJob() {
  if (!m_job) return;
  m_job->Stop();
  m_job.reset();
}

void CMainDlg::FailurePath(int32_t et, int32_t ec) {
  // The retry timer is always started. The box appears at most once per arming and never in a
  // silent run, and answering 1 starts a fresh job, which kills the timer.
  SetTimer(kRetryTimerId, kRetryPeriodMs);
  if (!m_failureBoxArmed || Silent()) return;
  m_failureBoxArmed = false;
  const int result = ShowMessageBox(this, kInfoTitle, L"连接超时，请检查网络是否正常", L"重试", L"",
                                    FormatW(L"code:%d type:%d", ec, et), true, false);
  if (result == 1) StartInstallJob();
}

// ---- listener ----

void CMainDlg::OnDownloadProgress(int64_t total, int64_t completed, int64_t speed) {
  // Progress proves the connection works, so a later failure may ask again.
  m_failureBoxArmed = true;
  m_total = total;
  m_completed = completed;
  SetText(m_speedLabel,
          FormatW(L"剩余%s @ %s/s", FormatSize(total - completed, false).c_str(), FormatSize(speed, false).c_str()));
  DrawProgress(false);
}

void CMainDlg::OnDownloadFinished(int32_t et, int32_t ec, const std::wstring& text) {
  if (et != 0 || ec != 0) {
    FailurePath(et, ec);
    return;
  }
  // Equal totals make the download share of the bar full (90%); the install counter fills the
  // rest.
  m_total = m_completed = 1;
  SetText(m_downloadLabel, L"安装中");
  SetText(m_speedLabel, L"90%");
  DrawProgress(false);
  m_install.BeginInstall();
}

void CMainDlg::OnInstallInfo(int32_t et, int32_t ec, const std::wstring& version, const std::wstring& md5) {
  LOG_INFO(L"OnInstallInfo et:%d ec:%d version:%s md5:%s", et, ec, version.c_str(), md5.c_str());
  // The expected md5 is recorded even for a failed reply.
  m_install.SetExpectedMd5(md5);
  if (et != 0) {
    FailurePath(et, ec);
    return;
  }
  // The job reports success even when it could not start the download (its directory cannot be
  // made); no download event would ever follow, so that counts as a failure and is retried.
  if (m_job && !m_job->IsDownloading()) FailurePath(kErrorTypeSys, static_cast<int32_t>(platform::kErrorPathNotFound));
}

// ---- install thread ----

void CMainDlg::StartInstallTimer() { SetTimer(kInstallTimerId, kInstallTimerPeriodMs); }

void CMainDlg::PostDownloadLabelText(const std::wstring& text) {
  {
    std::lock_guard<std::mutex> hold(m_labelMutex);
    // Only the latest text is kept: several posts before the window handles them show the last
    // one.
    m_pendingLabel = text;
  }
  platform::PostMessageTo(m_postTarget, kLabelTextMessage, 0, 0);
}

void CMainDlg::PostPackageDamaged() { platform::PostMessageTo(m_postTarget, kPackageDamagedMessage, 0, 0); }

void CMainDlg::PostClose(int result) {
  // The result travels in wparam and reaches OnInstallEnded on the window thread.
  platform::PostMessageTo(m_postTarget, kInstallEndedMessage, static_cast<uintptr_t>(result), 0);
}

void CMainDlg::OnInstallEnded(int result) {
  // The launcher counts as installed when the package has left it in the install directory.
  const std::wstring launcher = m_install.InstallDirectory() + L"\\" + kLauncherExe;
  const bool installed = PathExists(launcher);
  LOG_INFO(L"安装结束 目录:%s 启动器:%s", m_install.InstallDirectory().c_str(), installed ? L"有" : L"无");
  if (Silent()) {
    // The launcher's presence decides the silent outcome, whatever the result says.
    EndSilently(installed ? kSilentInstalled : kSilentNoLauncher);
    return;
  }
  Close(result);
}

// ---- notifications ----

bool CMainDlg::AgreementAccepted() {
  if (m_agree && m_agree->IsSelected()) return true;
  ShowMessageBox(this, kInfoTitle, L"未勾选“同意软件许可协议”。", L"", L"", L"", true, false);
  return false;
}

void CMainDlg::StartFromProgressPage() {
  // A directory picked earlier stays the job directory; only an empty one takes the install
  // directory.
  if (m_install.JobDirectory().empty()) m_install.SetJobDirectory(m_install.InstallDirectory());
  if (m_tabs) m_tabs->SelectPage(2);
  if (m_install.InstallOnly()) {
    // With nothing to download, the success path runs directly and installs.
    OnDownloadFinished(0, 0, L"");
    return;
  }
  StartInstallJob();
}

void CMainDlg::OnNotify(const skinui::Notification& notification) {
  if (notification.Is(skinui::kNotifyTimer, L"pro_InstallProgress")) {
    DrawProgress(true);
    return;
  }
  if (notification.Is(skinui::kNotifyClick, L"btn_close")) {
    OnExitClicked();
    return;
  }
  if (notification.Is(skinui::kNotifyClick, L"btn_install")) {
    if (!AgreementAccepted()) return;
    m_install.SetInstallDirectory(m_install.ChooseQuickInstallDir());
    if (m_install.InstallDirectory().empty()) {
      // No quick directory: the user is sent to the directory page with the default filled in.
      if (m_tabs) m_tabs->SelectPage(1);
      m_install.SetInstallDirectory(m_install.DefaultInstallDir());
      SetText(m_editInput, m_install.InstallDirectory());
      return;
    }
    StartFromProgressPage();
    return;
  }
  if (notification.Is(skinui::kNotifyClick, L"btn_free")) {
    if (!AgreementAccepted()) return;
    if (m_tabs) m_tabs->SelectPage(1);
    std::wstring dir = m_install.ChooseQuickInstallDir();
    if (dir.empty()) dir = m_install.DefaultInstallDir();
    m_install.SetInstallDirectory(dir);
    SetText(m_editInput, dir);
  } else if (notification.Is(skinui::kNotifyClick, L"btn_install2")) {
    if (m_editInput) m_install.SetInstallDirectory(m_editInput->Text());
    StartFromProgressPage();
    return;
  } else if (notification.Is(skinui::kNotifyTextChanged, L"edit_input")) {
    OnDirectoryChanged();
  } else if (notification.Is(skinui::kNotifyClick, L"btn_select")) {
    OnBrowseClicked();
  } else if (notification.Is(skinui::kNotifyClick, L"btn_agreement")) {
    OnAgreementClicked();
  }
  // The branches that return skip the base handler; the others fall through to it.
  Window::OnNotify(notification);
}

void CMainDlg::OnDirectoryChanged() {
  m_install.SetInstallDirectory(m_editInput->Text());
  // Any non-zero code disables the second install button until a valid directory is typed.
  const int code = LauncherInstall::ValidateInstallDir(m_install.InstallDirectory());
  if (code != 0) {
    if (m_tip) {
      m_tip->SetText(DirectoryMessage(code));
      m_tip->SetTextColour(kTipErrorColour);
    }
    if (m_install2) m_install2->SetEnabled(false);
    return;
  }
  if (m_tip) {
    m_tip->SetText(FormatW(L"所需磁盘空间：%s          可用磁盘空间：%s",
                           FormatSize(static_cast<int64_t>(LauncherInstall::kSpaceNeeded), false).c_str(),
                           FormatSize(static_cast<int64_t>(GetFreeSpace(m_install.InstallDirectory())), false).c_str()));
    m_tip->SetTextColour(kTipSpaceColour);
  }
  if (m_install2) m_install2->SetEnabled(true);
}

std::wstring CMainDlg::AgreementUrl() { return std::wstring(L"https://") + BuildSettings::kAGREEMENT_HOST + L"/xy/"; }

void CMainDlg::OnBrowseClicked() {
  skinui::Desktop* desktop = skinui::Desktop::Current();
  if (!desktop) return;
  std::wstring dir = desktop->BrowseForFolder(this, m_install.InstallDirectory());
  if (dir.empty()) return;
  // One trailing backslash is removed before the folder is appended: "D:\" becomes "D:\KavroQelm",
  // and a lone "\" becomes empty and is ignored.
  if (dir.back() == L'\\') dir.pop_back();
  if (dir.empty()) return;
  m_install.SetInstallDirectory(dir + L"\\" + kInstallFolderName);
  SetText(m_editInput, m_install.InstallDirectory());
}

void CMainDlg::OnAgreementClicked() {
  if (skinui::Desktop* desktop = skinui::Desktop::Current()) desktop->OpenInBrowser(this, AgreementUrl());
}

void CMainDlg::OnExitClicked() {
  // At most one exit box; a second click while it is open does nothing.
  if (m_exitBox) return;
  auto* box = new CMsgBoxDlg(L"是否退出安装？", L"退出安装", L"");
  if (!box->Create(this, L"退出安装")) {
    delete box;
    return;
  }
  if (IsShown()) skinui::Desktop::Show(*box);
  m_exitBox = box;
  // The box deletes itself when its window is gone.
  const int result = box->RunModal();
  m_exitBox = nullptr;
  // The box is gone by now; answer 1 closes this window.
  if (result == 1) Close(1);
}

// ---- messages ----

intptr_t CMainDlg::HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (message == platform::kTimerMessage) {
    switch (wparam) {
      case kInstallTimerId: OnInstallTimer(); return 0;
      case kRetryTimerId: OnRetryTimer(); return 0;
      case kOverwriteQuestionTimerId: OnOverwriteQuestion(); return 0;
      default: break;
    }
  } else if (message == kPackageDamagedMessage) {
    OnPackageDamaged();
    return 0;
  } else if (message == kLabelTextMessage) {
    std::wstring text;
    {
      std::lock_guard<std::mutex> hold(m_labelMutex);
      text = m_pendingLabel;
    }
    SetText(m_downloadLabel, text);
    return 0;
  } else if (message == kInstallEndedMessage) {
    OnInstallEnded(static_cast<int>(wparam));
    return 0;
  } else if (message == platform::kDestroyMessage) {
    // The window is forgotten by the desktop before the base handler processes the destroy.
    skinui::Desktop::Forget(*this);
  } else if (message == platform::kCloseMessage) {
    if (m_exitBox) {
      // The box's caller closes this window once the box has answered 1.
      m_exitBox->Close(1);
      return 0;
    }
    // Closing stops the job so that its callbacks cannot reach a closing window.
    StopJob();
  }
  return Window::HandleMessage(message, wparam, lparam);
}

void CMainDlg::OnInstallTimer() {
  const LauncherInstall::TimerStep step = m_install.OnInstallTimer();
  // The install step decides when the timer ends; otherwise its percentage is shown and the bar
  // redrawn.
  if (step.killTimer) {
    KillTimer(kInstallTimerId);
    return;
  }
  SetText(m_speedLabel, FormatW(L"%d%%", step.percentage));
  DrawProgress(false);
}

void CMainDlg::OnRetryTimer() {
  if (Silent()) {
    ++s_silentRetryCount;
    // The count grows per tick and gives up on the first tick above the limit: with a limit of 3,
    // the fourth tick ends the run and logs 3.
    if (s_silentRetryCount > kSilentRetryLimit) {
      LOG_ERRO(L"静默安装重试%d次后放弃", static_cast<int>(s_silentRetryCount - 1));
      EndSilently(kSilentGaveUp);
      return;
    }
  }
  if (!m_job) return;
  KillTimer(kRetryTimerId);
  // Each retry starts again from the first address.
  m_job->ResetAddressIndex();
  if (m_job->AddressCount() > 0) m_job->FetchInstallInfo();
}

void CMainDlg::OnOverwriteQuestion() {
  KillTimer(kOverwriteQuestionTimerId);
  const int result =
      ShowMessageBox(this, kInfoTitle, L"您已经安装了KavroQelm，是否覆盖安装？", L"覆盖安装", L"直接启动", L"", false, true);
  // Answer 2 closes only when launching the installed launcher returns 0; otherwise the overwrite
  // path runs.
  if (result == 2 && m_install.LaunchInstalled() == 0) {
    Close(1);
    return;
  }
  m_install.CheckLocalPackage();
  // A simulated click on "btn_free" moves to the directory page with a chosen directory.
  if (skinui::Control* free = FindControl(L"btn_free")) SendNotify(free, skinui::kNotifyClick);
}

void CMainDlg::OnPackageDamaged() {
  KillTimer(kInstallTimerId);
  if (Silent()) {
    EndSilently(kSilentDamaged);
    return;
  }
  const int result =
      ShowMessageBox(this, kInfoTitle, L"文件已损坏，请重新下载！", L"重新下载", L"退出安装", L"", true, true);
  if (result == 1) {
    StartInstallJob();
    return;
  }
  Close(1);
}

void CMainDlg::EndSilently(SilentExit outcome) {
  // The first outcome wins; later calls only close again.
  if (!m_silentOutcomeSet) {
    m_silentOutcomeSet = true;
    m_silentOutcome = outcome;
  }
  Close(1);
}

void CMainDlg::OnFinalMessage() {
  StopJob();
  platform::PostQuit(0);
}

// ---- progress ----

void CMainDlg::DrawProgress(bool flashStep) {
  if (!m_progress) return;
  const int width = m_progress->Position().Width() > 0 ? m_progress->Position().Width() : m_progress->FixedWidth();
  const int32_t counter = m_install.InstallCounter();
  int fill = 0;
  if (m_install.InstallOnly()) {
    // Install-only: the counter alone fills the bar, from 0 to width at kInstallCounterEnd.
    fill = counter * width / LauncherInstall::kInstallCounterEnd;
  } else if (m_total > 0) {
    // 90% by downloaded bytes plus 10% by the install counter: width 400, half downloaded and the
    // counter at half its end give 180 + 20 = 200.
    fill = static_cast<int>(0.9 * width * static_cast<double>(m_completed) / static_cast<double>(m_total) +
                            0.1 * width * counter / LauncherInstall::kInstallCounterEnd);
  }
  if (flashStep) {
    m_flashPosition += 3;
    // The flash moves 3 pixels per tick and wraps once it has passed the right edge by its own
    // width.
    if (m_flashPosition >= width + kFlashWidth) m_flashPosition = 0;
  }
  const int flash = m_flashPosition;
  const int a = std::max(flash - kFlashWidth, 0);
  // Near the left edge the flash is clipped: at position 30, dest is 0..30 and source 50..80 of
  // the flash image.
  const int s = a - flash + kFlashWidth;
  const int e = std::min(fill, flash);
  // The fore flash covers only the filled part, from 230 pixels behind the flash up to it; with no
  // overlap, c and d stay 0.
  const int b = std::max(0, std::min(fill, flash - kFlashTail));
  int c = 0;
  int d = 0;
  if (e > b) {
    c = b - flash + kFlashTail;
    d = e - flash + kFlashTail;
  }
  // Each layer is followed by the same run of blanks as the original layout strings.
  const std::wstring gap = L" \t\t\t\t\t\t\t\t\t   ";
  std::wstring image =
      FormatW(L"file='progress_bk.png' dest='0,0,%d,30'", width) + gap +
      FormatW(L"file='progress_fore.png' corner='0,10,%d,10' dest='0,0,%d,30'", std::min(fill, 110), fill) + gap +
      FormatW(L"file='pro_flash_bk.png' corner='0,0,0,0' dest='%d,0,%d,30' source='%d,0,%d,30'", a, flash, s,
              kFlashWidth) +
      gap + FormatW(L"file='pro_flash_fore.png' corner='0,0,0,0' dest='%d,0,%d,30' source='%d,0,%d,30'", b, e, c, d) +
      gap;
  // Cut to the buffer length minus the terminator, 518 characters.
  if (image.size() > kProgressImageBuffer - 1) image.resize(kProgressImageBuffer - 1);
  m_progress->SetBackgroundImage(image);
  m_progress->SetValue(fill);
}
