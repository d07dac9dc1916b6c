#pragma once
// The process-wide dispatcher of download events: sources raise them on the main thread and every
// registered listener receives them synchronously. It also keeps the engine timer's id and the
// engine's started flag.

#include <cstdint>
#include <list>

#include "commonlib/peer/DAEventListener.h"

class ProtoValue;

enum DownloadEventType {
  DAE_RANGE_COMPLETED = 5,     // "peer", "full_name"; et/ec: the block's result
  DAE_SOURCE_RESOLVED = 6,     // "peer", "full_name", "server_ip"
  DAE_SOURCE_REDIRECTED = 7,   // "peer", "full_name", "log_name", "location"
  DAE_SOURCE_IP_CHANGED = 8,   // "peer", "old_server_ip", "server_ip"
  DAE_SOURCE_RETRY = 9,        // "peer", "full_name", "et", "ec", "times"
};

class CDAEventCenter {
 public:
  static CDAEventCenter& Instance();

  void AddListener(DAEventListener* listener);
  void RemoveListener(DAEventListener* listener);
  // Calls every listener registered when the dispatch began, in order, on the calling thread.
  void Dispatch(int type, int et, int ec, const ProtoValue* data);

  uintptr_t m_timerId = 0;
  bool m_started = false;

 private:
  std::list<DAEventListener*> m_listeners;
};
