/*
 * Implements the base window. Create reads the layout from the embedded skin and registers the
 * object under its platform handle, and the shared Procedure routes each platform message back to
 * that object's HandleMessage. Two process-wide registries, the handle map and the modal stack,
 * are kept in step by Forget and by RunModal. Control timers are multiplexed onto window timer ids
 * from kFirstControlTimerId upward and turned back into "timer" notifications. Closing posts a
 * close message, and its handling calls Destroy, which sends the destroy and final messages around
 * the platform teardown.
 */
#include "skinui/Window.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "commonlib/logger/Log.h"
#include "commonlib/util/StringUtils.h"
#include "skinui/SkinArchive.h"

namespace skinui {

namespace {

// The toolkit's windows by handle: other message windows carry other user data.
std::unordered_map<uint64_t, Window*>& Windows() {
  static std::unordered_map<uint64_t, Window*> windows;
  return windows;
}

std::vector<Window*>& ModalStack() {
  // The innermost modal window is the last entry; ModalWindow reads it from the back.
  static std::vector<Window*> stack;
  return stack;
}

void Forget(Window* window, platform::WindowHandle handle) {
  Windows().erase(static_cast<uint64_t>(handle));
  auto& stack = ModalStack();
  // The erase-remove idiom drops every occurrence of the window, not just the top one.
  stack.erase(std::remove(stack.begin(), stack.end(), window), stack.end());
}

}  // namespace

Window::Window() = default;

Window::~Window() {
  // A window never created, or already destroyed, does nothing here. A live one is torn down
  // without the destroy or final messages that Destroy sends.
  if (!IsCreated()) return;
  Forget(this, m_handle);
  platform::DestroyMessageWindow(m_handle);
}

bool Window::Create(Window* owner, const std::wstring& title) {
  // A second Create on a live window is refused; after Destroy, the window can be created again.
  if (IsCreated()) return false;
  const std::wstring file = LayoutFile();
  std::string xml;
  // Archive names are byte strings, so the wide layout name is looked up as UTF-8.
  if (!SkinArchive::Embedded().Read(WideToUtf8(file), xml)) {
    LOG_WARN(L"skin: no layout %s", file.c_str());
    return false;
  }
  std::wstring error;
  std::unique_ptr<Layout> layout = Layout::Parse(xml, error);
  if (!layout) {
    LOG_WARN(L"skin: layout %s: %s", file.c_str(), error.c_str());
    return false;
  }
  // Every window of a class shares this procedure, so a class registered before is as good.
  platform::RegisterWindowClass(ClassName(), &Window::Procedure);
  const platform::WindowHandle handle = platform::CreateMessageWindow(ClassName(), this);
  if (handle == platform::WindowHandle::kNone) return false;
  // Procedure finds this object only through this map entry.
  Windows()[static_cast<uint64_t>(handle)] = this;
  m_handle = handle;
  m_owner = owner;
  m_title = title;
  m_layout = std::move(layout);
  // The tree is attached before OnInit, so controls found there already belong to this window.
  m_layout->Root().Attach(this);
  // These resets let a window recreated after Destroy start from a clean state.
  m_minimized = false;
  m_enabled = true;
  m_closeResult = 0;
  OnInit();
  return true;
}

Window* Window::FromHandle(platform::WindowHandle handle) {
  auto it = Windows().find(static_cast<uint64_t>(handle));
  return it == Windows().end() ? nullptr : it->second;
}

Window* Window::ModalWindow() { return ModalStack().empty() ? nullptr : ModalStack().back(); }

Control* Window::FindControl(const std::wstring& name) const {
  return m_layout && !name.empty() ? m_layout->Root().Find(name) : nullptr;
}

// The close is queued, not immediate: Destroy runs when the loop dispatches kCloseMessage.
bool Window::Close(int result) { return Post(platform::kCloseMessage, static_cast<uintptr_t>(result)); }

int Window::RunModal() {
  // The handle is copied first because the loop condition and the later lookups must not touch an
  // object that may be deleted.
  const platform::WindowHandle handle = m_handle;
  if (!IsCreated()) return 0;
  Window* owner = m_owner;
  const platform::WindowHandle ownerHandle = owner ? owner->Handle() : platform::WindowHandle::kNone;
  if (owner) owner->SetEnabled(false);
  int result = 0;
  // Destroy writes the result through this pointer into the local below.
  m_modalResult = &result;
  ModalStack().push_back(this);
  // The loop ends once the platform window is no longer valid, which happens when Destroy runs.
  const platform::LoopEnd end = platform::RunNestedLoop([handle] { return !platform::IsWindowValid(handle); });
  // A quit ends the loop with the window still there; it stays pending for the outer loop.
  if (end == platform::LoopEnd::kQuit) {
    // The lookup goes through the handle rather than this, in case the window is already gone; the
    // result then becomes 0.
    if (Window* self = FromHandle(handle)) self->Destroy(0);
  }
  // The owner is re-enabled only if it is still registered under its old handle, because it may
  // have been destroyed during the loop.
  if (owner && FromHandle(ownerHandle) == owner) owner->SetEnabled(true);
  // The local is returned because this object may no longer exist.
  return result;
}

void Window::Destroy(int result) {
  if (!IsCreated()) return;
  m_closeResult = result;
  // The exchange clears the pointer so the modal result is written once, before RunModal's local
  // goes out of scope.
  if (m_modalResult) *std::exchange(m_modalResult, nullptr) = result;
  // The destroy message runs while the handle, layout and timer map are still intact.
  HandleMessage(platform::kDestroyMessage, 0, 0);
  m_controlTimers.clear();
  Forget(this, m_handle);
  platform::DestroyMessageWindow(std::exchange(m_handle, platform::WindowHandle::kNone));
  // Nothing after this line touches members, since OnFinalMessage may delete the object.
  HandleMessage(platform::kFinalMessage, 0, 0);  // the window object may be gone after this
}

bool Window::SetTimer(uintptr_t id, uint32_t periodMs) {
  // Ids at or above kFirstControlTimerId are refused because they carry control timers.
  return id < kFirstControlTimerId && platform::SetWindowTimer(m_handle, id, periodMs);
}

bool Window::KillTimer(uintptr_t id) { return id < kFirstControlTimerId && platform::KillWindowTimer(m_handle, id); }

bool Window::SetControlTimer(Control* control, uintptr_t id, uint32_t periodMs) {
  if (!control || control->Owner() != this) return false;
  auto it = std::find_if(m_controlTimers.begin(), m_controlTimers.end(),
                         [&](const auto& entry) { return entry.second == std::make_pair(control, id); });
  // An existing (control, id) pair reuses its window timer, so setting it again restarts it. A new
  // pair takes the next id: the first gets 0x10000, the next 0x10001.
  const uintptr_t windowTimer = it != m_controlTimers.end() ? it->first : m_nextControlTimer;
  if (!platform::SetWindowTimer(m_handle, windowTimer, periodMs)) return false;
  if (it == m_controlTimers.end()) {
    m_controlTimers[windowTimer] = {control, id};
    // The counter only advances after the platform timer was set, so a failed call uses up no id.
    ++m_nextControlTimer;
  }
  return true;
}

bool Window::KillControlTimer(Control* control, uintptr_t id) {
  auto it = std::find_if(m_controlTimers.begin(), m_controlTimers.end(),
                         [&](const auto& entry) { return entry.second == std::make_pair(control, id); });
  // An unknown pair returns false. A known pair is removed even if the platform kill fails.
  if (it == m_controlTimers.end()) return false;
  platform::KillWindowTimer(m_handle, it->first);
  m_controlTimers.erase(it);
  return true;
}

void Window::SendNotify(Control* sender, const wchar_t* type, uintptr_t wparam, intptr_t lparam) {
  // The notification is handed over synchronously, bypassing the message queue.
  OnNotify(Notification{type, sender, wparam, lparam});
}

intptr_t Window::Send(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return platform::SendMessageTo(m_handle, message, wparam, lparam);
}

bool Window::Post(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return platform::PostMessageTo(m_handle, message, wparam, lparam);
}

bool Window::AcceptsInput() const { return IsCreated() && m_enabled; }

Control* Window::UsableControl(const std::wstring& name) const {
  Control* control = AcceptsInput() ? FindControl(name) : nullptr;
  // The control must also pass IsShownInTree and IsEnabledInTree.
  return control && control->IsShownInTree() && control->IsEnabledInTree() ? control : nullptr;
}

bool Window::SimulateClick(const std::wstring& name) {
  Control* control = UsableControl(name);
  if (!control) return false;
  // An ungrouped option toggles, and a grouped one only becomes selected; the click notification
  // follows either way.
  if (control->Kind() == ControlKind::kOption) control->SetSelected(control->Group().empty() ? !control->IsSelected() : true);
  SendNotify(control, kNotifyClick);
  return true;
}

bool Window::SimulateTextInput(const std::wstring& name, const std::wstring& text) {
  Control* control = UsableControl(name);
  if (!control || control->Kind() != ControlKind::kEdit) return false;
  // Only edits take text, and no notification is raised for it.
  control->SetText(text);
  return true;
}

bool Window::SimulateKey(Key key) {
  if (!AcceptsInput()) return false;
  // The key goes through the platform, so a HandleMessage override sees it before OnDefaultKey.
  Send(platform::kKeyDownMessage, static_cast<uintptr_t>(key));
  return true;
}

void Window::ArrangeControls() {
  if (!m_layout) return;
  m_layout->Arrange();
  RequestRedraw();
}

void Window::RequestRedraw() const {
  // Without a handler, a redraw request does nothing.
  if (m_redrawHandler) m_redrawHandler();
}

namespace {

// Rectangles are half-open: with left 0 and right 10, x = 10 lies outside.
bool Contains(const Rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The last control in painting order (parents before children, earlier siblings first) that
// holds the point and passes the filter.
Control* TopmostAt(Control& control, int x, int y, bool (*accept)(const Control&)) {
  // A hidden control hides its whole subtree from hit tests.
  if (!control.IsVisible()) return nullptr;
  const auto& children = control.Children();
  // Later siblings are tried first, because they are painted on top. A child is tested even when
  // it lies outside its parent's rectangle.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (Control* found = TopmostAt(**it, x, y, accept)) return found;
  }
  // The control itself counts only when none of its children matched.
  return Contains(control.Position(), x, y) && accept(control) ? &control : nullptr;
}

}  // namespace

Control* Window::ControlAt(int x, int y) const {
  if (!m_layout) return nullptr;
  // Captureless lambdas convert to the plain function pointer TopmostAt takes.
  return TopmostAt(m_layout->Root(), x, y, [](const Control&) { return true; });
}

Control* Window::ClickableAt(int x, int y) const {
  if (!m_layout) return nullptr;
  return TopmostAt(m_layout->Root(), x, y, [](const Control& c) { return c.IsClickable(); });
}

void Window::OnNotify(const Notification& notification) {
  if (notification.Is(kNotifyClick, L"btn_min")) Send(platform::kSysCommandMessage, platform::kSysCommandMinimize);
}

void Window::OnDefaultKey(Key key) {
  // Escape posts a close with m_escapeResult, which is 1 unless a subclass changes it; other keys
  // are ignored.
  if (key == Key::kEscape) Close(m_escapeResult);
}

intptr_t Window::HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case platform::kTimerMessage: {
      // Only timers in the control map become notifications. A subclass's own timers find no entry
      // here and must be handled before calling the base.
      auto it = m_controlTimers.find(wparam);
      if (it != m_controlTimers.end()) SendNotify(it->second.first, kNotifyTimer, it->second.second);
      return 0;
    }
    case platform::kKeyDownMessage:
      OnDefaultKey(static_cast<Key>(wparam));
      return 0;
    case platform::kSysCommandMessage:
      // Only the flag changes; no platform call is made.
      if (wparam == platform::kSysCommandMinimize) m_minimized = true;
      if (wparam == platform::kSysCommandRestore) m_minimized = false;
      return 0;
    case platform::kCloseMessage:
      Destroy(static_cast<int>(wparam));
      return 0;
    case platform::kFinalMessage:
      OnFinalMessage();
      return 0;
    default:
      return 0;
  }
}

intptr_t Window::Procedure(platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // Messages for handles with no registered window, such as ones already forgotten, are answered
  // with 0.
  Window* self = FromHandle(window);
  return self ? self->HandleMessage(message, wparam, lparam) : 0;
}

}  // namespace skinui
