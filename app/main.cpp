// Process entry of kvsetup: options, single instance, application start, the main window, the
// message loop, and shut-down in reverse order. A silent run's exit code tells the caller how the
// install ended (CMainDlg::SilentExit); an interactive run exits with the loop's code.

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "app/CMainDlg.h"
#include "app/CMsgBoxDlg.h"
#include "app/CommandLine.h"
#include "app/MainApp.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Errors.h"
#include "platform/EventLoop.h"
#include "platform/SingleInstance.h"
#include "skinui/host/OpenDesktop.h"

namespace {

constexpr wchar_t kInstanceMutexName[] = L"kvql_install_20170309";
// The exit code when the main window cannot be built (its skin is unreadable).
constexpr int kWindowFailed = 1;
// The exit code of an interactive run that finds no display to show its window on.
constexpr int kNoDisplay = 7;

void ApplyOptions(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i) args.push_back(AnsiToWide(argv[i]));
  std::vector<const wchar_t*> wideArgv;
  for (const auto& arg : args) wideArgv.push_back(arg.c_str());
  // Parse errors are ignored: whatever was parsed before them applies.
  CommandLine commandLine(static_cast<int>(wideArgv.size()), wideArgv.data());
  MainApp::Instance().ApplyCommandLine(commandLine);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  ApplyOptions(argc, argv);
  MainApp& app = MainApp::Instance();

  // Silent runs never touch the display: they must work where there is none.
  std::unique_ptr<skinui::Desktop> desktop;
  if (!app.Hide()) {
    desktop = skinui::OpenDesktop();
    if (desktop) {
      skinui::Desktop::SetCurrent(desktop.get());
    } else {
      std::fprintf(stderr, "kvsetup: cannot open a display (none here, or DISPLAY unset or unreachable); --hide installs without a window\n");
    }
  }

  platform::SingleInstance instance(kInstanceMutexName);
  if (instance.Error() == platform::kErrorAlreadyExists) {
    // A refused start ends with 0, shown its box or not.
    if (!app.Hide()) ShowAlreadyRunningBox();
    return 0;
  }
  if (!app.Hide() && !desktop) return kNoDisplay;

#ifdef KV_TEST_CHANNEL_ID
  // A test build that writes a channel file.
  app.SetChannelId(KV_TEST_CHANNEL_ID);
#endif
  CMainDlg window;
  app.Init(&window);
  // A close request (SIGINT, SIGTERM) closes the main window, which ends the loop in order.
  platform::SetCloseRequestHandler([&window] {
    if (!window.IsCreated() || !window.Close(1)) platform::PostQuit(0);
  });
  LOG_INFO(L"kvsetup running hide:%d id:%d run:%d", app.Hide() ? 1 : 0, app.GameId(), app.LaunchAfterInstall() ? 1 : 0);
  int exitCode = kWindowFailed;
  if (window.Create(nullptr, BuildSettings::kWINDOW_TITLE)) {
    // Silent mode builds the window and never shows it.
    if (!app.Hide()) skinui::Desktop::Show(window);
    exitCode = platform::RunMessageLoop();
    if (app.Hide()) exitCode = window.SilentExitCode();
  } else {
    LOG_ERRO(L"主窗口创建失败");
  }
  platform::SetCloseRequestHandler(nullptr);
  app.Uninit();
  instance.Release();
  skinui::Desktop::SetCurrent(nullptr);
  LOG_INFO(L"kvsetup ended code:%d", exitCode);
  return exitCode;
}
