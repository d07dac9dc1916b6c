/*
 * Keeps each listener once, in the order it was added, and dispatches over a copy of that list.
 */
#include "commonlib/peer/DAEventCenter.h"

#include <algorithm>

CDAEventCenter& CDAEventCenter::Instance() {
  static CDAEventCenter center;
  return center;
}

void CDAEventCenter::AddListener(DAEventListener* listener) {
  // Adding a listener that is already registered does nothing.
  if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end()) return;
  m_listeners.push_back(listener);
}

void CDAEventCenter::RemoveListener(DAEventListener* listener) { m_listeners.remove(listener); }

void CDAEventCenter::Dispatch(int type, int et, int ec, const ProtoValue* data) {
  // Because of the copy, a listener may add or remove listeners during dispatch; one removed
  // mid-dispatch is still called in this round.
  const std::list<DAEventListener*> listeners = m_listeners;
  for (DAEventListener* listener : listeners) listener->OnEvent(type, et, ec, data);
}
