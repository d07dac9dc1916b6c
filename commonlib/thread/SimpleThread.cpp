#include "commonlib/thread/SimpleThread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "commonlib/logger/Log.h"
#include "platform/Thread.h"

// Shared by the owner and the thread, so a detached thread never touches a freed object of ours.
struct CSimpleThread::State {
  std::mutex lock;
  std::condition_variable changed;
  uint32_t threadId = 0;
  bool published = false;  // the owner has stored the thread and its id: Run() may begin
  bool ended = false;
};

void CSimpleThread::Routine(CSimpleThread* self, std::shared_ptr<State> state) {
  {
    std::unique_lock<std::mutex> guard(state->lock);
    state->threadId = platform::CurrentThreadId();
    state->changed.notify_all();
    // Run() may call DestroyThread at once: the object must know its thread by then.
    state->changed.wait(guard, [&] { return state->published; });
  }
  self->Run();
  // From here on only the shared state: the owner may already have let go of the object.
  std::lock_guard<std::mutex> guard(state->lock);
  state->ended = true;
  state->changed.notify_all();
}

bool CSimpleThread::IsRunning() const {
  if (!m_state) return false;
  std::lock_guard<std::mutex> guard(m_state->lock);
  return !m_state->ended;
}

bool CSimpleThread::CreateThread() {
  if (IsRunning()) return true;
  Forget();
  m_stop.store(false);
  auto state = std::make_shared<State>();
  try {
    m_thread = std::thread(&CSimpleThread::Routine, this, state);
  } catch (const std::system_error&) {
    return false;
  }
  m_state = state;
  std::unique_lock<std::mutex> guard(state->lock);
  state->changed.wait(guard, [&] { return state->threadId != 0; });
  m_threadId.store(state->threadId);
  state->published = true;
  state->changed.notify_all();
  return true;
}

bool CSimpleThread::DestroyThread(uint32_t timeoutMs) {
  if (!m_state) return true;
  if (!IsRunning()) {
    Forget();
    return true;
  }
  m_stop.store(true);
  if (m_threadId.load() == platform::CurrentThreadId()) {
    // Called from Run() itself: the thread ends on its own once Run() returns.
    m_thread.detach();
  } else if (!WaitForEnd(timeoutMs)) {
    LOG_ERRO(L"CSimpleThread::DestroyThread线程结束超时 tid:%d ", static_cast<int>(m_threadId.load()));
    m_thread.detach();
  }
  Forget();
  return true;
}

bool CSimpleThread::WaitForEnd(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(m_state->lock);
  auto ended = [this] { return m_state->ended; };
  if (timeoutMs == kInfinite) {
    m_state->changed.wait(guard, ended);
    return true;
  }
  return m_state->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), ended);
}

// Joins an ended thread (or lets go of a detached one) and clears the handle and id.
void CSimpleThread::Forget() {
  if (m_thread.joinable()) m_thread.join();
  m_state.reset();
  m_threadId.store(0);
}

CSimpleThread::~CSimpleThread() {
  if (m_thread.joinable()) {
    if (IsRunning()) {
      m_thread.detach();
    } else {
      m_thread.join();
    }
  }
}
