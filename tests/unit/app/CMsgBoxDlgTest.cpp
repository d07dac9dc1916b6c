/*
 * Tests the message box by acting on it from inside its own modal loop. Show queues a task with
 * kvtest::RunSoon before calling ShowMessageBox, because that call blocks until the box closes;
 * the task runs once the loop is going. The task copies the box's texts, which buttons are shown,
 * and whether the owner is enabled into m_seen, then ends the box with a click, key or close. Each
 * test then compares the returned code and that snapshot with its table.
 */
#include "app/CMsgBoxDlg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commonlib/util/StringUtils.h"
#include "tests/support/TaskLoop.h"

namespace {

using skinui::Control;
using skinui::Window;

// An owner for the boxes: the main window's layout, no handlers of its own.
class OwnerWindow : public Window {
 protected:
  std::wstring ClassName() const override { return L"MsgBoxTestOwner"; }
  std::wstring LayoutFile() const override { return L"InstallPackages.xml"; }
};

// What the box looked like while it ran, read from inside its modal loop.
struct Seen {
  // Only the queued task sets this, so it stays false when no modal window was found and the task
  // returned without acting.
  bool running = false;
  std::wstring title, text, code, ok, cancel;
  // ownerEnabled starts true, so a snapshot that never happened fails the check that expects the
  // owner disabled.
  bool closeShown = false, cancelShown = false, ownerEnabled = true;
};

class CMsgBoxDlgTest : public ::testing::Test {
 protected:
  // One owner serves the whole test, so every case in a loop shows its box over the same window.
  void SetUp() override { ASSERT_TRUE(m_owner.Create(nullptr, L"owner")); }

  // Shows a box and, once it runs, records it and then acts on it.
  int Show(const std::wstring& okText, const std::wstring& cancelText, bool showClose, bool showCancel,
           std::function<void(Window&)> act) {
    // The task keeps its own copy of act and runs later, from inside ShowMessageBox's loop.
    kvtest::RunSoon([this, act] {
      Window* box = Window::ModalWindow();
      if (!box) return;
      auto text = [box](const wchar_t* name) { return box->FindControl(name)->Text(); };
      // The braced values follow Seen's field order: running, the five texts, then closeShown,
      // cancelShown and ownerEnabled.
      m_seen = {true,
                text(L"lb_title"),
                text(L"lb_text"),
                text(L"lb_code"),
                text(L"btn_ok"),
                text(L"btn_cancel"),
                box->FindControl(L"btn_close")->IsShownInTree(),
                box->FindControl(L"btn_cancel")->IsShownInTree(),
                m_owner.IsEnabled()};
      act(*box);
    });
    // Title, text and code are fixed, so cases vary only the button texts and which buttons are
    // shown.
    return ShowMessageBox(&m_owner, L"提示信息", L"文件已损坏，请重新下载！", okText, cancelText, L"code:3002 type:3",
                          showClose, showCancel);
  }

  OwnerWindow m_owner;
  Seen m_seen;
};

TEST_F(CMsgBoxDlgTest, ResultsFollowTheButtonOrTheOutsideClose) {
  struct Case {
    const char* what;
    std::function<void(Window&)> act;
    int result;
  };
  // Ok gives 1, cancel and the close button give 2, and a close from outside returns the code
  // passed to Close, here 5.
  const Case cases[] = {
      {"ok", [](Window& box) { EXPECT_TRUE(box.SimulateClick(L"btn_ok")); }, 1},
      {"cancel", [](Window& box) { EXPECT_TRUE(box.SimulateClick(L"btn_cancel")); }, 2},
      {"close button", [](Window& box) { EXPECT_TRUE(box.SimulateClick(L"btn_close")); }, 2},
      {"closed from outside", [](Window& box) { box.Close(5); }, 5},
      {"Escape and Enter leave it open",
       [](Window& box) {
         // Both keys count as handled, yet neither queues a message, so the box stays open until
         // ok ends it with 1.
         EXPECT_TRUE(box.SimulateKey(skinui::Key::kEscape));
         EXPECT_TRUE(box.SimulateKey(skinui::Key::kEnter));
         EXPECT_EQ(platform::PendingMessageCount(box.Handle()), 0u);
         box.SimulateClick(L"btn_ok");
       },
       1},
      {"other controls do nothing",
       [](Window& box) {
         // A click on a label counts as handled but queues nothing; cancel then ends the box with
         // 2.
         EXPECT_TRUE(box.SimulateClick(L"lb_text"));
         EXPECT_EQ(platform::PendingMessageCount(box.Handle()), 0u);
         box.SimulateClick(L"btn_cancel");
       },
       2},
  };
  for (const Case& c : cases) {
    // Empty button texts select the default captions, which the first case of
    // TextsAndButtonsFollowTheParameters checks.
    EXPECT_EQ(Show(L"", L"", true, true, c.act), c.result) << c.what;
    EXPECT_TRUE(m_seen.running) << c.what;
    // Inside the loop the owner was disabled; after the box returns it is enabled again and no
    // modal window is left.
    EXPECT_FALSE(m_seen.ownerEnabled) << c.what;
    EXPECT_TRUE(m_owner.IsEnabled()) << c.what;
    EXPECT_EQ(Window::ModalWindow(), nullptr) << c.what;
  }
}

TEST_F(CMsgBoxDlgTest, TextsAndButtonsFollowTheParameters) {
  struct Case {
    std::wstring okText, cancelText;
    bool showClose, showCancel;
    const wchar_t* ok;
    const wchar_t* cancel;
  };
  const Case cases[] = {
      {L"", L"", true, false, L"确定", L"取消"},
      {L"重新下载", L"退出安装", true, true, L"重新下载", L"退出安装"},
      {L"覆盖安装", L"直接启动", false, true, L"覆盖安装", L"直接启动"},
  };
  for (const Case& c : cases) {
    const std::string where = WideToUtf8(c.okText + L"/" + c.cancelText);
    // Close, then cancel, then ok are tried in that order, and the first shown button ends the
    // box.
    const int result = Show(c.okText, c.cancelText, c.showClose, c.showCancel, [&](Window& box) {
      // A hidden button cannot be pressed; the box stays until a shown one is.
      EXPECT_EQ(box.SimulateClick(L"btn_close"), c.showClose) << where;
      EXPECT_EQ(box.SimulateClick(L"btn_cancel"), c.showCancel) << where;
      box.SimulateClick(L"btn_ok");
    });
    // For example, the first row shows close but hides cancel, so the close click ends the box
    // with 2; with neither shown only ok could answer, giving 1.
    EXPECT_EQ(result, c.showClose || c.showCancel ? 2 : 1) << where;
    EXPECT_EQ(m_seen.title, L"提示信息") << where;
    EXPECT_EQ(m_seen.text, L"文件已损坏，请重新下载！") << where;
    EXPECT_EQ(m_seen.code, L"code:3002 type:3") << where;
    EXPECT_EQ(m_seen.ok, c.ok) << where;
    EXPECT_EQ(m_seen.cancel, c.cancel) << where;
    EXPECT_EQ(m_seen.closeShown, c.showClose) << where;
    EXPECT_EQ(m_seen.cancelShown, c.showCancel) << where;
  }
}

TEST_F(CMsgBoxDlgTest, ABoxBuiltDirectlyRunsWithoutAnOwner) {
  // Built with new and never deleted here, because running the box deletes it.
  auto* box = new CMsgBoxDlg(L"是否退出安装？", L"退出安装", L"");
  ASSERT_TRUE(box->Create(nullptr, L"退出安装"));
  EXPECT_EQ(box->FindControl(L"lb_text")->Text(), L"是否退出安装？");
  EXPECT_EQ(box->FindControl(L"lb_title")->Text(), L"退出安装");
  EXPECT_EQ(box->FindControl(L"lb_code")->Text(), L"");
  // The click is queued before RunModal so that it lands inside the modal loop.
  kvtest::RunSoon([] { Window::ModalWindow()->SimulateClick(L"btn_ok"); });
  EXPECT_EQ(box->RunModal(), 1);  // the box is gone now: it deleted itself
}

}  // namespace
