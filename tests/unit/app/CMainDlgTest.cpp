// The main window's logic without a display: progress drawing, directory validation on the
// directory page, the agreement check, the exit box and a close while it is open.

#include "app/CMainDlg.h"

#include <gtest/gtest.h>

#include <string>

#include "BuildSettings.h"
#include "app/MainApp.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/StringUtils.h"
#include "platform/EventLoop.h"
#include "platform/TextCodec.h"
#include "skinui/host/Desktop.h"
#include "tests/support/TaskLoop.h"
#include "tests/support/TempDrives.h"

namespace {

using skinui::Window;

class CMainDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::EnsureMainThreadTasks();
    ASSERT_FALSE(MainApp::Instance().Hide()) << "these cases are the interactive ones";
    LauncherInstall::Settings settings;
    settings.channelId = L"0";
    settings.gameId = 23;
    settings.moduleDirectory = m_drives.Path(L"C:\\setup");
    m_window = std::make_unique<CMainDlg>(settings);
    ASSERT_TRUE(m_window->Create(nullptr, L"安装"));
  }
  void TearDown() override {
    if (m_window->IsCreated()) m_window->Close(1);
    kvtest::RunTasksUntil([this] { return !m_window->IsCreated(); }, 2000);
    m_window.reset();
    // The window's final message asked the loop to end: take that quit, so that the next case's
    // loops run (the quit is a flag, so this takes it whether or not it was set).
    platform::PostQuit(0);
    platform::RunMessageLoop();
  }

  skinui::Control* Control(const wchar_t* name) { return m_window->FindControl(name); }

  TempDrives m_drives{L"CD"};
  std::unique_ptr<CMainDlg> m_window;
};

TEST_F(CMainDlgTest, ProgressFillsNinetyPercentForTheDownload) {
  skinui::Control* bar = Control(L"pro_InstallProgress");
  ASSERT_EQ(bar->Position().Width(), 500);
  m_window->OnDownloadProgress(1000, 500, 2048);
  EXPECT_EQ(bar->Value(), 225);
  EXPECT_NE(bar->BackgroundImage().find(L"file='progress_fore.png' corner='0,10,110,10' dest='0,0,225,30'"),
            std::wstring::npos)
      << platform::WideToHost(bar->BackgroundImage());
  EXPECT_EQ(Control(L"lb_speed")->Text(), L"剩余500B @ 2.00KB/s");
  m_window->OnDownloadProgress(1000, 1000, 0);
  EXPECT_EQ(bar->Value(), 450);
}

TEST_F(CMainDlgTest, FlashMovesThreePixelsAndWrapsAfterTheBar) {
  int steps = 0;
  m_window->DrawProgress(true);
  EXPECT_EQ(m_window->FlashPosition(), 3);
  // 500 + 80 pixels at 3 a step: the position reaching 582 wraps to 0.
  for (steps = 1; m_window->FlashPosition() != 0 && steps < 1000; ++steps) m_window->DrawProgress(true);
  EXPECT_EQ(steps, 194);
  const std::wstring image = Control(L"pro_InstallProgress")->BackgroundImage();
  EXPECT_LT(image.size(), 519u);
  EXPECT_EQ(image.find(L"file='progress_bk.png' dest='0,0,500,30' \t\t\t\t\t\t\t\t\t   file='progress_fore.png'"), 0u);
}

TEST_F(CMainDlgTest, DirectoryPageValidatesEveryDirectoryPlacedInTheField) {
  m_drives.LimitFreeSpace(L'D', 1024);
  ASSERT_TRUE(m_window->SimulateClick(L"btn_free"));
  ASSERT_EQ(Control(L"tb_main")->SelectedPage(), 1);
  struct Case {
    std::wstring dir;
    const wchar_t* tip;  // null: the space line
    bool enabled;
  };
  const Case cases[] = {
      {m_drives.Path(L"Q:\\Games\\KavroQelm"), L"安装目录无效，请选择正确的目录", false},
      {m_drives.Path(L"D:\\Games\\KavroQelm"), L"该磁盘剩余空间不足，请选择其他目录安装", false},
      {m_drives.Path(L"C:\\Games\\KavroQelm"), nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToHost(c.dir));
    ASSERT_TRUE(m_window->SimulateTextInput(L"edit_input", c.dir));
    EXPECT_EQ(m_window->Install().InstallDirectory(), c.dir);
    skinui::Control* tip = Control(L"lb_tip");
    if (c.tip) {
      EXPECT_EQ(tip->Text(), c.tip);
      EXPECT_EQ(tip->TextColour(), 0xFFFF0000u);
    } else {
      EXPECT_EQ(tip->Text().rfind(L"所需磁盘空间：150.00MB          可用磁盘空间：", 0), 0u) << platform::WideToHost(tip->Text());
      EXPECT_EQ(tip->TextColour(), 0xFF444343u);
    }
    EXPECT_EQ(Control(L"btn_install2")->IsEnabled(), c.enabled);
  }
}

TEST_F(CMainDlgTest, OneClickInstallAsksForTheAgreementFirst) {
  Control(L"opt_agree")->SetSelected(false);
  std::wstring asked;
  kvtest::RunSoon([&asked] {
    Window* box = Window::ModalWindow();
    ASSERT_NE(box, nullptr);
    asked = box->FindControl(L"lb_text")->Text();
    box->SimulateClick(L"btn_ok");
  });
  ASSERT_TRUE(m_window->SimulateClick(L"btn_install"));
  EXPECT_EQ(asked, L"未勾选“同意软件许可协议”。");
  EXPECT_EQ(Control(L"tb_main")->SelectedPage(), 0);
  EXPECT_EQ(m_window->Job(), nullptr);
}

TEST_F(CMainDlgTest, OneExitBoxAndACloseWhileItIsOpenEndsBoth) {
  Window* firstBox = nullptr;
  Window* boxAfterSecondClick = nullptr;
  kvtest::RunSoon([&] {
    firstBox = Window::ModalWindow();
    // A second click while the box is open (the owner is disabled, so send it as the toolkit would).
    m_window->SendNotify(m_window->FindControl(L"btn_close"), skinui::kNotifyClick);
    boxAfterSecondClick = Window::ModalWindow();
    // The install thread's close arrives while the box is open.
    m_window->Close(1);
  });
  m_window->SendNotify(Control(L"btn_close"), skinui::kNotifyClick);
  ASSERT_NE(firstBox, nullptr);
  EXPECT_EQ(boxAfterSecondClick, firstBox);
  ASSERT_TRUE(kvtest::RunTasksUntil([this] { return !m_window->IsCreated(); }, 2000));
  EXPECT_EQ(m_window->CloseResult(), 1);
}

// A desktop that records what the window asks of it and answers the folder chooser as told.
class RecordingDesktop : public skinui::Desktop {
 public:
  RecordingDesktop() { SetCurrent(this); }
  ~RecordingDesktop() override { SetCurrent(nullptr); }

  void Present(Window& window) override {
    window.Show(true);
    presented.push_back(window.Title());
  }
  void Withdraw(Window& window) override { withdrawn.push_back(window.Title()); }
  std::wstring BrowseForFolder(Window* owner, const std::wstring& initialDir) override {
    browsedFrom.push_back(initialDir);
    browseOwner = owner;
    return chosen;
  }
  bool OpenInBrowser(Window* owner, const std::wstring& url) override {
    opened.push_back(url);
    return true;
  }

  std::wstring chosen;
  std::vector<std::wstring> browsedFrom;
  Window* browseOwner = nullptr;
  std::vector<std::wstring> opened;
  std::vector<std::wstring> presented;
  std::vector<std::wstring> withdrawn;
};

TEST_F(CMainDlgTest, BrowsedFolderGetsTheInstallFolderNameAndIsValidated) {
  RecordingDesktop desktop;
  ASSERT_TRUE(m_window->SimulateClick(L"btn_free"));
  const std::wstring proposed = Control(L"edit_input")->Text();
  struct Case {
    std::wstring chosen;
    std::wstring field;  // the directory page's field afterwards
  };
  const Case cases[] = {
      {m_drives.Path(L"C:\\Games"), m_drives.Path(L"C:\\Games\\KavroQelm")},
      // One trailing separator is dropped before the name is added; a drive root keeps its own.
      {m_drives.Path(L"D:\\Play\\"), m_drives.Path(L"D:\\Play\\KavroQelm")},
      {m_drives.Path(L"C:\\"), m_drives.Path(L"C:\\KavroQelm")},
      // Cancelled: nothing changes.
      {L"", m_drives.Path(L"C:\\KavroQelm")},
      // A lone separator leaves nothing to add the name to.
      {L"\\", m_drives.Path(L"C:\\KavroQelm")},
  };
  std::wstring before = proposed;
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToHost(c.chosen));
    desktop.chosen = c.chosen;
    ASSERT_TRUE(m_window->SimulateClick(L"btn_select"));
    // The chooser starts where the field's directory is.
    ASSERT_FALSE(desktop.browsedFrom.empty());
    EXPECT_EQ(desktop.browsedFrom.back(), before);
    EXPECT_EQ(desktop.browseOwner, m_window.get());
    EXPECT_EQ(Control(L"edit_input")->Text(), c.field);
    EXPECT_EQ(m_window->Install().InstallDirectory(), c.field);
    before = c.field;
  }
  // Every placed directory was validated: C: is writable with room to spare.
  EXPECT_TRUE(Control(L"btn_install2")->IsEnabled());
  EXPECT_EQ(Control(L"lb_tip")->TextColour(), 0xFF444343u);
}

TEST_F(CMainDlgTest, AgreementLinkOpensThePageInTheBrowserAndStaysOnThePage) {
  RecordingDesktop desktop;
  ASSERT_TRUE(m_window->SimulateClick(L"btn_agreement"));
  ASSERT_EQ(desktop.opened.size(), 1u);
  EXPECT_EQ(desktop.opened[0], std::wstring(L"https://") + BuildSettings::kAGREEMENT_HOST + L"/xy/");
  EXPECT_EQ(Control(L"tb_main")->SelectedPage(), 0);
  EXPECT_TRUE(Control(L"opt_agree")->IsSelected());
}

TEST_F(CMainDlgTest, BoxesGoToTheDesktopAndLeaveItWhenTheyClose) {
  RecordingDesktop desktop;
  desktop.Present(*m_window);
  Control(L"opt_agree")->SetSelected(false);
  kvtest::RunSoon([] { Window::ModalWindow()->SimulateClick(L"btn_ok"); });
  ASSERT_TRUE(m_window->SimulateClick(L"btn_install"));
  const std::vector<std::wstring> shown = {L"安装", L"提示信息"};
  EXPECT_EQ(desktop.presented, shown);
  EXPECT_EQ(desktop.withdrawn, std::vector<std::wstring>{L"提示信息"});
  m_window->Close(1);
  ASSERT_TRUE(kvtest::RunTasksUntil([this] { return !m_window->IsCreated(); }, 2000));
  const std::vector<std::wstring> gone = {L"提示信息", L"安装"};
  EXPECT_EQ(desktop.withdrawn, gone);
}

TEST_F(CMainDlgTest, WithoutADesktopBrowsingAndTheLinkDoNothing) {
  ASSERT_EQ(skinui::Desktop::Current(), nullptr);
  EXPECT_TRUE(m_window->SimulateClick(L"btn_agreement"));
  EXPECT_EQ(Control(L"tb_main")->SelectedPage(), 0);
  ASSERT_TRUE(m_window->SimulateClick(L"btn_free"));
  const std::wstring proposed = Control(L"edit_input")->Text();
  EXPECT_TRUE(m_window->SimulateClick(L"btn_select"));
  EXPECT_EQ(Control(L"edit_input")->Text(), proposed);
}

}  // namespace
