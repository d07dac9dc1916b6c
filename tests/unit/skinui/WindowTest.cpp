/*
 * Tests the skinui Window base class through a subclass that loads a real skin layout and records
 * every notification and raw message it handles, then drives it with simulated clicks, keys, text
 * input, timers, posts, closes and modal loops. Each test checks what reaches the handlers and in
 * what order, what the default handling adds, and which input is refused. Most tests use the
 * fixture's window created in SetUp. Others build a fresh window when they need a clean record or
 * another layout. Waits for timers and posted messages run the task loop with a ten-second bound.
 */
#include "skinui/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "commonlib/util/StringUtils.h"
#include "tests/support/TaskLoop.h"

namespace {

using skinui::Key;
using skinui::Notification;

// A private message number offset from the first user message; the posting test also sends
// kJobMessage + 1 to tell two posts apart.
constexpr uint32_t kJobMessage = platform::kFirstUserMessage + 100;

// One recorded notification; the defaulted equality compares all four fields, so an expected note
// must match the type, sender name, wparam and text exactly.
struct Note {
  std::wstring type;
  std::wstring sender;
  uintptr_t wparam;
  std::wstring text;  // the sender's text when the notification came
  bool operator==(const Note&) const = default;
};

// One raw message as HandleMessage received it, before the base class acted on it; Count filters
// these by number and wparam.
struct Message {
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};

// A window on the real skin's main layout that records what reaches its handlers.
class RecordingWindow : public skinui::Window {
 public:
  // The default is the installer's main layout; modal and placement tests pass the message box
  // layout instead.
  explicit RecordingWindow(std::wstring layout = L"InstallPackages.xml") : m_layout(std::move(layout)) {}

  std::vector<Note> m_notes;
  std::vector<Message> m_messages;
  // When false, OnNotify records the notification but skips the base class's handling, so a test
  // can see what the default handling adds, such as minimising.
  bool m_defaultNotify = true;
  // Counts OnFinalMessage calls; tests expect exactly 1 once a window is destroyed.
  int m_finals = 0;

  // Counts recorded messages matching both number and wparam, e.g. timer messages for window timer
  // 11 or the minimise system command.
  size_t Count(uint32_t message, uintptr_t wparam) const {
    size_t n = 0;
    for (const Message& m : m_messages) n += m.message == message && m.wparam == wparam;
    return n;
  }

 protected:
  std::wstring ClassName() const override { return L"SkinuiRecordingWindow"; }
  std::wstring LayoutFile() const override { return m_layout; }
  // A null sender is recorded with an empty name and text; the text is read on arrival, so later
  // changes to the control do not alter the record.
  void OnNotify(const Notification& n) override {
    m_notes.push_back({n.type, n.sender ? n.sender->Name() : L"", n.wparam, n.sender ? n.sender->Text() : L""});
    if (m_defaultNotify) Window::OnNotify(n);
  }
  // Records before delegating, so the log includes messages the base class then acts on, such as
  // close and destroy; the base's result is returned unchanged.
  intptr_t HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    m_messages.push_back({message, wparam, lparam});
    return Window::HandleMessage(message, wparam, lparam);
  }
  // Only counted; the base class's version is not called.
  void OnFinalMessage() override { ++m_finals; }

 private:
  std::wstring m_layout;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_window.Create(nullptr, L"title")); }

  // Returns false if done has not become true within 10000 ms.
  static bool RunUntil(const std::function<bool()>& done) { return kvtest::RunTasksUntil(done, 10000); }

  RecordingWindow m_window;
};

// Two fresh windows: with default handling off the click is still notified but nothing minimises
// and no minimise command is sent; with it on, exactly one minimise command is recorded.
TEST_F(WindowTest, ClicksReachTheHandlerAndTheDefaultMinimisesOnlyWhenCalled) {
  for (const bool callDefault : {false, true}) {
    RecordingWindow window;
    ASSERT_TRUE(window.Create(nullptr, L""));
    window.m_defaultNotify = callDefault;
    ASSERT_TRUE(window.SimulateClick(L"btn_min"));
    const std::wstring text = window.FindControl(L"btn_min")->Text();  // the layout's, drawn as an image
    EXPECT_EQ(window.m_notes, (std::vector<Note>{{L"click", L"btn_min", 0, text}}));
    EXPECT_EQ(window.IsMinimized(), callDefault);
    EXPECT_EQ(window.Count(platform::kSysCommandMessage, platform::kSysCommandMinimize), callDefault ? 1u : 0u);
  }
}

// Each case arranges one reason on a fresh window; the click must then return false and raise no
// notification.
TEST_F(WindowTest, InputIsRefusedWhereAUserCouldNotGiveIt) {
  struct Case {
    const char* what;
    std::function<void(RecordingWindow&)> arrange;
    std::wstring control;
  };
  const Case cases[] = {
      {"unknown control", [](RecordingWindow&) {}, L"btn_nothing"},
      {"disabled control", [](RecordingWindow& w) { w.FindControl(L"btn_free")->SetEnabled(false); }, L"btn_free"},
      {"hidden control", [](RecordingWindow& w) { w.FindControl(L"btn_free")->SetVisible(false); }, L"btn_free"},
      {"control on a page not shown", [](RecordingWindow& w) { w.FindControl(L"tb_main")->SelectPage(2); }, L"btn_free"},
      {"control in a disabled container", [](RecordingWindow& w) { w.FindControl(L"vlt_install")->SetEnabled(false); },
       L"btn_free"},
      {"disabled window", [](RecordingWindow& w) { w.SetEnabled(false); }, L"btn_free"},
  };
  for (const Case& c : cases) {
    RecordingWindow window;
    ASSERT_TRUE(window.Create(nullptr, L""));
    c.arrange(window);
    // Arranging may itself raise notifications, so they are cleared before the click is judged.
    window.m_notes.clear();
    EXPECT_FALSE(window.SimulateClick(c.control)) << c.what;
    EXPECT_TRUE(window.m_notes.empty()) << c.what;
  }
  // Keys and text input follow the same rule: a disabled window refuses both, and an enabled one
  // refuses text input to a control that is not an edit, leaving its text empty.
  m_window.SetEnabled(false);
  EXPECT_FALSE(m_window.SimulateKey(Key::kEscape));
  EXPECT_FALSE(m_window.SimulateTextInput(L"edit_input", L"x"));
  m_window.SetEnabled(true);
  m_window.FindControl(L"tb_main")->SelectPage(1);
  EXPECT_FALSE(m_window.SimulateTextInput(L"lb_tip", L"x"));  // not an edit
  EXPECT_EQ(m_window.FindControl(L"lb_tip")->Text(), L"");
}

// The layout starts the option selected; each click toggles it and raises selectchanged before
// click, so a click handler already sees the new state.
TEST_F(WindowTest, OptionClickTogglesBeforeTheClickArrives) {
  ASSERT_TRUE(m_window.FindControl(L"opt_agree")->IsSelected());
  ASSERT_TRUE(m_window.SimulateClick(L"opt_agree"));
  EXPECT_FALSE(m_window.FindControl(L"opt_agree")->IsSelected());
  ASSERT_TRUE(m_window.SimulateClick(L"opt_agree"));
  EXPECT_TRUE(m_window.FindControl(L"opt_agree")->IsSelected());
  const std::vector<Note> expected = {{L"selectchanged", L"opt_agree", 0, L"同意"},
                                      {L"click", L"opt_agree", 0, L"同意"},
                                      {L"selectchanged", L"opt_agree", 0, L"同意"},
                                      {L"click", L"opt_agree", 0, L"同意"}};
  EXPECT_EQ(m_window.m_notes, expected);
}

// textchanged comes from simulated input and from SetText alike, but only for an edit and only
// when the text differs, which leaves exactly two notes.
TEST_F(WindowTest, AnEditReportsEveryNewTextWhoeverSetsIt) {
  m_window.FindControl(L"tb_main")->SelectPage(1);
  ASSERT_TRUE(m_window.SimulateTextInput(L"edit_input", L"D:\\Games"));
  m_window.FindControl(L"edit_input")->SetText(L"C:\\Kavro网络\\KavroQelm");
  m_window.FindControl(L"edit_input")->SetText(L"C:\\Kavro网络\\KavroQelm");  // unchanged: no notification
  m_window.FindControl(L"lb_tip")->SetText(L"not an edit");
  const std::vector<Note> expected = {{L"textchanged", L"edit_input", 0, L"D:\\Games"},
                                      {L"textchanged", L"edit_input", 0, L"C:\\Kavro网络\\KavroQelm"}};
  EXPECT_EQ(m_window.m_notes, expected);
}

// A control timer comes back as a timer notification from that control with its id as wparam, a
// window timer as a raw timer message; ids from kFirstControlTimerId are kept for control timers,
// so SetTimer refuses one.
TEST_F(WindowTest, ControlTimersRaiseTimerAndWindowTimersReachTheHandler) {
  skinui::Control* progress = m_window.FindControl(L"pro_InstallProgress");
  ASSERT_TRUE(m_window.SetControlTimer(progress, 1, 1));
  ASSERT_TRUE(m_window.SetTimer(11, 1));
  EXPECT_FALSE(m_window.SetTimer(skinui::Window::kFirstControlTimerId, 1));
  const Note tick{L"timer", L"pro_InstallProgress", 1, L""};
  ASSERT_TRUE(RunUntil([&] {
    return m_window.Count(platform::kTimerMessage, 11) >= 2 &&
           std::count(m_window.m_notes.begin(), m_window.m_notes.end(), tick) >= 2;
  }));
  // Only the control's timer becomes notifications, and only as that control's.
  for (const Note& note : m_window.m_notes) EXPECT_EQ(note, tick);
  EXPECT_TRUE(m_window.KillControlTimer(progress, 1));
  // The id is gone after the first kill, so a second kill fails.
  EXPECT_FALSE(m_window.KillControlTimer(progress, 1));
  EXPECT_TRUE(m_window.KillTimer(11));
}

// Enter is accepted yet queues nothing and leaves the window open; Escape closes asynchronously
// with result 1, so the test waits until the window is no longer created.
TEST_F(WindowTest, EscapeClosesWithItsResultAndEnterDoesNothing) {
  ASSERT_TRUE(m_window.SimulateKey(Key::kEnter));
  EXPECT_EQ(platform::PendingMessageCount(m_window.Handle()), 0u);
  EXPECT_TRUE(m_window.IsCreated());

  const platform::WindowHandle handle = m_window.Handle();
  ASSERT_TRUE(m_window.SimulateKey(Key::kEscape));
  ASSERT_TRUE(RunUntil([&] { return !m_window.IsCreated(); }));
  EXPECT_EQ(m_window.CloseResult(), 1);
  EXPECT_FALSE(platform::IsWindowValid(handle));
  EXPECT_EQ(m_window.m_finals, 1);
}

// A post through the window and one through the platform to its handle arrive in posting order,
// with wparam and a negative lparam intact.
TEST_F(WindowTest, PostedMessagesReachTheHandlerInOrder) {
  ASSERT_TRUE(m_window.Post(kJobMessage, 5, -6));
  ASSERT_TRUE(platform::PostMessageTo(m_window.Handle(), kJobMessage + 1, 7, 8));
  ASSERT_TRUE(RunUntil([&] { return m_window.Count(kJobMessage + 1, 7) == 1; }));
  ASSERT_EQ(m_window.m_messages.size(), 2u);
  EXPECT_EQ(m_window.m_messages[0].message, kJobMessage);
  EXPECT_EQ(m_window.m_messages[0].wparam, 5u);
  EXPECT_EQ(m_window.m_messages[0].lparam, -6);
  EXPECT_EQ(m_window.m_messages[1].lparam, 8);
}

// The second Close is accepted while the first is queued, yet the result stays 42 and only one
// close message is ever handled; after destruction the handle maps to no window and Close and Post
// fail.
TEST_F(WindowTest, ClosingDestroysOnceThenTheFinalMessageComes) {
  const platform::WindowHandle handle = m_window.Handle();
  ASSERT_TRUE(m_window.Close(42));
  ASSERT_TRUE(m_window.Close(43));  // a second request still queued is dropped with the window
  ASSERT_TRUE(RunUntil([&] { return !m_window.IsCreated(); }));
  EXPECT_EQ(m_window.CloseResult(), 42);
  std::vector<uint32_t> order;
  for (const Message& m : m_window.m_messages) order.push_back(m.message);
  EXPECT_EQ(order, (std::vector<uint32_t>{platform::kCloseMessage, platform::kDestroyMessage, platform::kFinalMessage}));
  EXPECT_EQ(m_window.m_finals, 1);
  EXPECT_EQ(skinui::Window::FromHandle(handle), nullptr);
  EXPECT_FALSE(m_window.Close(1));
  EXPECT_FALSE(m_window.Post(kJobMessage));
}

// The task runs inside the box's modal loop; ownerEnabledInside turns true if the owner is enabled
// there or accepts a click. Closing with 7 makes RunModal return 7, after which the owner is
// enabled again and no modal window is left.
TEST_F(WindowTest, ModalLoopReturnsTheCloseResultWithTheOwnerDisabledMeanwhile) {
  RecordingWindow box(L"MessageBox.xml");
  ASSERT_TRUE(box.Create(&m_window, L"box"));
  bool ownerEnabledInside = true;
  skinui::Window* modalInside = nullptr;
  kvtest::RunSoon([&] {
    ownerEnabledInside = m_window.IsEnabled() || m_window.SimulateClick(L"btn_free");
    modalInside = skinui::Window::ModalWindow();
    modalInside->Close(7);
  });
  EXPECT_EQ(box.RunModal(), 7);
  EXPECT_FALSE(ownerEnabledInside);
  EXPECT_EQ(modalInside, &box);
  EXPECT_TRUE(m_window.IsEnabled());
  EXPECT_EQ(skinui::Window::ModalWindow(), nullptr);
  EXPECT_FALSE(box.IsCreated());
}

// A quit inside the modal loop ends it with result 0 rather than the quit code, and still destroys
// the box and re-enables the owner.
TEST_F(WindowTest, AQuitInsideTheModalLoopEndsItAndStaysPending) {
  RecordingWindow box(L"MessageBox.xml");
  ASSERT_TRUE(box.Create(&m_window, L"box"));
  kvtest::RunSoon([] { platform::PostQuit(3); });
  EXPECT_EQ(box.RunModal(), 0);
  EXPECT_FALSE(box.IsCreated());
  EXPECT_EQ(box.m_finals, 1);
  EXPECT_TRUE(m_window.IsEnabled());
  EXPECT_EQ(platform::RunMessageLoop(), 3);  // returns at once: the quit was kept
}

// A failed Create leaves an object that finds no controls, refuses keys and returns 0 from
// RunModal.
TEST_F(WindowTest, AMissingLayoutLeavesNoWindow) {
  RecordingWindow window(L"NoSuchLayout.xml");
  EXPECT_FALSE(window.Create(nullptr, L""));
  EXPECT_FALSE(window.IsCreated());
  EXPECT_EQ(window.FindControl(L"btn_min"), nullptr);
  EXPECT_FALSE(window.SimulateKey(Key::kEscape));
  EXPECT_EQ(window.RunModal(), 0);
}

// Hiding hlt_btn_0 makes the layout place btn_ok again, moving its right edge right by exactly the
// hidden control's fixed width.
TEST_F(WindowTest, HidingAControlPlacesTheOthersAgain) {
  RecordingWindow box(L"MessageBox.xml");
  ASSERT_TRUE(box.Create(nullptr, L""));
  const skinui::Control* ok = box.FindControl(L"btn_ok");
  const int before = ok->Position().right;
  box.FindControl(L"hlt_btn_0")->SetVisible(false);
  EXPECT_EQ(ok->Position().right, before + box.FindControl(L"hlt_btn_0")->FixedWidth());
}

}  // namespace
