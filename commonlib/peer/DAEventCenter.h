#pragma once
// The process-wide dispatcher of download events (DownloadEvent.h): sources raise them on the
// main thread and every registered listener receives them synchronously. It also keeps the
// engine timer's id and the engine's started flag.

#include <cstdint>
#include <list>

#include "commonlib/peer/DAEventListener.h"

class ProtoValue;

class CDAEventCenter {
 public:
  static CDAEventCenter& Instance();

  void AddListener(DAEventListener* listener);
  void RemoveListener(DAEventListener* listener);
  // Calls every listener registered when the dispatch began, in order, on the calling thread.
  void Dispatch(int type, int et, int ec, const ProtoValue* data);

  bool IsStarted() const { return m_started; }
  uintptr_t TimerId() const { return m_timerId; }
  // The engine is running with this timer (started), or stopped (timer 0).
  void SetStarted(bool started, uintptr_t timerId) {
    m_started = started;
    m_timerId = timerId;
  }

 private:
  std::list<DAEventListener*> m_listeners;
  uintptr_t m_timerId = 0;
  bool m_started = false;
};
