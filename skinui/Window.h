#pragma once
// The base of the toolkit's windows. A window reads its layout from the skin archive into a tree of
// controls and lives on a platform message window, so posted messages, window timers and a close
// request reach HandleMessage with the platform's message numbers. It needs no display: a host
// may show it later, but the model works (and is tested) without one.
//
// A subclass names its window class and layout, finds its controls in OnInit, and overrides the
// handlers it needs. Each handler's base version is the default handling; an override calls it
// for what it does not handle itself, or skips it:
//
//   class CAskDlg : public skinui::Window {
//     std::wstring ClassName() const override { return L"AskDlg"; }
//     std::wstring LayoutFile() const override { return L"Ask.xml"; }
//     void OnInit() override { m_ok = FindControl(L"btn_ok"); }
//     void OnNotify(const skinui::Notification& n) override {
//       if (n.Is(skinui::kNotifyClick, L"btn_ok")) {
//         Close(1);
//         return;
//       }
//       Window::OnNotify(n);  // the default handling for the rest
//     }
//     skinui::Control* m_ok = nullptr;
//   };
//   CAskDlg dlg;
//   if (dlg.Create(owner, L"Title")) int result = dlg.RunModal();
//
// Main thread only, like the platform's windows.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/EventLoop.h"
#include "skinui/Control.h"
#include "skinui/Layout.h"
#include "skinui/Notification.h"

namespace skinui {

// The keys whose default handling the window decides (key codes of kKeyDownMessage).
enum class Key : uintptr_t { kEnter = 0x0D, kEscape = 0x1B };

class Window {
 public:
  // Window timers with ids from here on carry control timers; subclasses use ids below it.
  static constexpr uintptr_t kFirstControlTimerId = 0x10000;

  Window();
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Builds the control tree from the layout file, creates the message window and runs OnInit.
  // False (and no window) when the layout cannot be read; the reason is logged.
  bool Create(Window* owner, const std::wstring& title);
  // The window object behind a handle; null for an invalid one.
  static Window* FromHandle(platform::WindowHandle handle);
  // The innermost window running RunModal, or null.
  static Window* ModalWindow();

  platform::WindowHandle Handle() const { return m_handle; }
  bool IsCreated() const { return m_handle != platform::WindowHandle::kNone; }
  Window* Owner() const { return m_owner; }
  const std::wstring& Title() const { return m_title; }
  const Layout* GetLayout() const { return m_layout.get(); }

  // The control with the name, or null.
  Control* FindControl(const std::wstring& name) const;

  // --- what a host shows -----------------------------------------------------------------
  // The layout's size and the height of the top band that drags the window; 0 before Create.
  int Width() const { return m_layout ? m_layout->Width() : 0; }
  int Height() const { return m_layout ? m_layout->Height() : 0; }
  int CaptionHeight() const { return m_layout ? m_layout->CaptionHeight() : 0; }
  // The topmost shown control at a point in window coordinates (the last one painted there), or
  // null outside the window.
  Control* ControlAt(int x, int y) const;
  // The topmost shown button, option or edit at the point, enabled or not (a disabled one takes
  // the click and does nothing with it), or null when the point holds none.
  Control* ClickableAt(int x, int y) const;
  // Called whenever anything drawn changes (text, colour, image, state, value, page,
  // arrangement); it may come many times in a row, so a host coalesces the redraws.
  void SetRedrawHandler(std::function<void()> handler) { m_redrawHandler = std::move(handler); }
  void RequestRedraw() const;
  void Show(bool shown) { m_shown = shown; }
  bool IsShown() const { return m_shown; }
  bool IsMinimized() const { return m_minimized; }
  // A disabled window takes no input (an owner while its modal box runs).
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  bool IsEnabled() const { return m_enabled; }

  // --- closing and the modal loop ----------------------------------------------------------
  // Posts the close request with the result; false when the window is gone.
  bool Close(int result);
  // Runs a nested loop until the window is destroyed and returns the result it was closed with.
  // The owner is disabled meanwhile. A quit met in the loop destroys the window (result 0) and
  // stays pending for the outer loop. The window object may be gone when this returns (a window
  // that deletes itself in OnFinalMessage), so callers keep only the result.
  int RunModal();
  // The result of the last close (0 before any).
  int CloseResult() const { return m_closeResult; }

  // --- timers ------------------------------------------------------------------------------
  // The window's own timers: kTimerMessage with wparam = id. Ids must be below
  // kFirstControlTimerId.
  bool SetTimer(uintptr_t id, uint32_t periodMs);
  bool KillTimer(uintptr_t id);
  // A control timer raises "timer" from the control, wparam = id. Setting it again restarts it.
  bool SetControlTimer(Control* control, uintptr_t id, uint32_t periodMs);
  bool KillControlTimer(Control* control, uintptr_t id);

  // --- notifications and messages ----------------------------------------------------------
  // Hands a notification from the control to OnNotify at once.
  void SendNotify(Control* sender, const wchar_t* type, uintptr_t wparam = 0, intptr_t lparam = 0);
  intptr_t Send(uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0);
  bool Post(uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0);

  // --- input as a user (or the display host) gives it ---------------------------------------
  // False when the window or the control cannot take it: gone, disabled, hidden, or (text) not
  // an edit. A click on an option changes its selection first (a grouped one only selects).
  bool SimulateClick(const std::wstring& name);
  bool SimulateTextInput(const std::wstring& name, const std::wstring& text);
  bool SimulateKey(Key key);

  // Places the controls again after a change of size or visibility.
  void ArrangeControls();

 protected:
  virtual std::wstring ClassName() const = 0;
  virtual std::wstring LayoutFile() const = 0;

  // Runs once the controls exist and the message window is created.
  virtual void OnInit() {}
  // Default: a click on "btn_min" minimises the window through kSysCommandMessage.
  virtual void OnNotify(const Notification& notification);
  // Default: Escape closes the window with EscapeResult(); Enter does nothing.
  virtual void OnDefaultKey(Key key);
  // Default: control timers raise "timer", a close request destroys the window with its result,
  // kSysCommandMinimize/Restore change the minimised state, kFinalMessage calls OnFinalMessage.
  virtual intptr_t HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam);
  // After the window is gone. A window may delete itself here.
  virtual void OnFinalMessage() {}

  void SetEscapeResult(int result) { m_escapeResult = result; }
  int EscapeResult() const { return m_escapeResult; }

  // Destroys the window now with the result (what the default close handling does).
  void Destroy(int result);

 private:
  static intptr_t Procedure(platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
  bool AcceptsInput() const;
  Control* UsableControl(const std::wstring& name) const;

  platform::WindowHandle m_handle = platform::WindowHandle::kNone;
  Window* m_owner = nullptr;
  std::wstring m_title;
  std::unique_ptr<Layout> m_layout;
  bool m_shown = false;
  bool m_minimized = false;
  bool m_enabled = true;
  int m_escapeResult = 1;
  int m_closeResult = 0;
  int* m_modalResult = nullptr;  // RunModal's result while it runs
  // window timer id -> (control, the control's timer id)
  std::map<uintptr_t, std::pair<Control*, uintptr_t>> m_controlTimers;
  uintptr_t m_nextControlTimer = kFirstControlTimerId;
  std::function<void()> m_redrawHandler;
};

}  // namespace skinui
