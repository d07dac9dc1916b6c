#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "platform/Errors.h"
#include "platform/HostEventLoop.h"

namespace platform {

namespace {

constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

struct PostedMessage {
  WindowHandle window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};

// The messages posted to windows, in posting order, for the loop's queue source.
struct MessageQueue {
  std::mutex lock;
  std::deque<PostedMessage> messages;
};

MessageQueue& Queue() {
  static MessageQueue* queue = new MessageQueue;  // outlives static destructors of other objects
  return *queue;
}

// The message numbers handed out for names, process-wide.
struct MessageNames {
  std::mutex lock;
  std::map<std::wstring, uint32_t> numbers;
  uint32_t next = kFirstRegisteredMessage;
};

MessageNames& Names() {
  static MessageNames* names = new MessageNames;
  return *names;
}

uintptr_t g_nextThreadTimer = 1;  // under EventLoop.cpp's lock
GSource* g_signalSources[2] = {nullptr, nullptr};

GMainContext* Context() { return g_main_context_default(); }

// The source that delivers posted messages: ready while the queue holds any.
bool QueueReady() {
  std::lock_guard<std::mutex> guard(Queue().lock);
  return !Queue().messages.empty();
}

gboolean QueuePrepare(GSource*, gint* timeout) {
  *timeout = -1;
  return QueueReady();
}

gboolean QueueCheck(GSource*) { return QueueReady(); }

gboolean QueueDispatch(GSource*, GSourceFunc, gpointer) {
  PostedMessage posted{};
  {
    std::lock_guard<std::mutex> guard(Queue().lock);
    if (Queue().messages.empty()) return G_SOURCE_CONTINUE;
    posted = Queue().messages.front();
    Queue().messages.pop_front();
  }
  // A message for a window that went away meanwhile is dropped.
  if (WindowProcedure procedure = TakePostedMessage(posted.window)) {
    procedure(posted.window, posted.message, posted.wparam, posted.lparam);
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_queueFuncs = {QueuePrepare, QueueCheck, QueueDispatch, nullptr, nullptr, nullptr};

void EnsureQueueSource() {
  static std::once_flag once;
  std::call_once(once, [] {
    GSource* source = g_source_new(&g_queueFuncs, sizeof(GSource));
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // A message's handler may run a nested loop (a modal box); the messages posted meanwhile
    // must be delivered inside it. Each dispatch takes one message, so recursion is safe.
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, Context());
    g_source_unref(source);
  });
}

void DestroySource(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}

GSource* AttachTimeout(uint32_t periodMs, GSourceFunc callback, gpointer data, GDestroyNotify notify) {
  GSource* source = g_timeout_source_new(periodMs);
  g_source_set_callback(source, callback, data, notify);
  g_source_attach(source, Context());
  return source;
}

GSource* SourceOf(uintptr_t token) { return reinterpret_cast<GSource*>(token); }
uintptr_t TokenOf(GSource* source) { return reinterpret_cast<uintptr_t>(source); }

gboolean ThreadTimerFired(gpointer data) {
  return FireThreadTimer(reinterpret_cast<uintptr_t>(data)) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

struct WindowTimerData {
  WindowHandle window;
  uintptr_t id;
};

gboolean WindowTimerFired(gpointer data) {
  const auto* timer = static_cast<WindowTimerData*>(data);
  const WindowProcedure procedure = LiveWindowProcedure(timer->window);
  if (procedure == nullptr) return G_SOURCE_REMOVE;
  procedure(timer->window, kTimerMessage, timer->id, 0);
  return G_SOURCE_CONTINUE;
}

void FreeWindowTimerData(gpointer data) { delete static_cast<WindowTimerData*>(data); }

gboolean CloseRequested(gpointer) {
  DeliverCloseRequest();
  return G_SOURCE_CONTINUE;
}

gboolean KeepSource(gpointer) { return G_SOURCE_CONTINUE; }

}  // namespace

// Classes live in EventLoop.cpp alone; the windows here are the loop's own records.
bool HostRegisterClass(const std::wstring&) { return true; }
void HostUnregisterClass(const std::wstring&) {}

bool HostCreateWindow(const std::wstring&, uintptr_t* host) {
  EnsureQueueSource();
  *host = 0;
  return true;
}

void HostDestroyWindow(uintptr_t) {}

uint32_t HostRegisterMessage(const std::wstring& name) {
  MessageNames& names = Names();
  std::lock_guard<std::mutex> guard(names.lock);
  auto it = names.numbers.find(name);
  if (it != names.numbers.end()) return it->second;
  if (names.next > kLastRegisteredMessage) {
    SetLastSystemError(kErrorNotEnoughMemory);
    return 0;
  }
  const uint32_t message = names.next++;
  names.numbers.emplace(name, message);
  return message;
}

bool HostPostMessage(WindowHandle window, uintptr_t, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  {
    std::lock_guard<std::mutex> guard(Queue().lock);
    Queue().messages.push_back(PostedMessage{window, message, wparam, lparam});
  }
  g_main_context_wakeup(Context());
  return true;
}

intptr_t HostSendMessage(WindowHandle window, uintptr_t, WindowProcedure procedure, uint32_t message,
                         uintptr_t wparam, intptr_t lparam) {
  return procedure(window, message, wparam, lparam);
}

uintptr_t HostStartThreadTimer(uint32_t periodMs, uintptr_t* token) {
  const uintptr_t id = g_nextThreadTimer++;
  *token = TokenOf(AttachTimeout(periodMs, ThreadTimerFired, reinterpret_cast<gpointer>(id), nullptr));
  return id;
}

void HostStopThreadTimer(uintptr_t, uintptr_t token) { DestroySource(SourceOf(token)); }

bool HostStartWindowTimer(WindowHandle window, uintptr_t, uintptr_t timerId, uint32_t periodMs, uintptr_t* token) {
  *token = TokenOf(AttachTimeout(periodMs, WindowTimerFired, new WindowTimerData{window, timerId}, FreeWindowTimerData));
  return true;
}

void HostRetireWindowTimer(uintptr_t token) { DestroySource(SourceOf(token)); }

void HostStopWindowTimer(uintptr_t, uintptr_t, uintptr_t token) { DestroySource(SourceOf(token)); }

void HostWakeLoop() { g_main_context_wakeup(Context()); }

void HostPrepareLoop() { EnsureQueueSource(); }

void HostHandleEvents(int64_t waitMs) {
  // Wakes the loop at the end of the wait when nothing else happens.
  const uint32_t alarmMs = static_cast<uint32_t>(std::min<int64_t>(waitMs, INT32_MAX));
  GSource* alarm = waitMs >= 0 ? AttachTimeout(alarmMs, KeepSource, nullptr, nullptr) : nullptr;
  g_main_context_iteration(Context(), TRUE);
  if (alarm) DestroySource(alarm);
}

// SIGINT and SIGTERM; the last signal source of a signal gone, GLib restores its default action.
void HostWatchCloseRequests(bool watch) {
  static const int kSignals[2] = {SIGINT, SIGTERM};
  for (int i = 0; i < 2; ++i) {
    if (watch && g_signalSources[i] == nullptr) {
      GSource* source = g_unix_signal_source_new(kSignals[i]);
      g_source_set_callback(source, CloseRequested, nullptr, nullptr);
      g_source_attach(source, Context());
      g_signalSources[i] = source;
    } else if (!watch && g_signalSources[i] != nullptr) {
      DestroySource(std::exchange(g_signalSources[i], nullptr));
    }
  }
}

}  // namespace platform
