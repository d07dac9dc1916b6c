#include "commonlib/http/CurlListener.h"

#include <unordered_set>

namespace {

// Main thread only: listeners are created, deleted and notified there.
std::unordered_set<const CurlListener*>& LiveListeners() {
  static std::unordered_set<const CurlListener*> live;
  return live;
}

}  // namespace

CurlListener::CurlListener() { LiveListeners().insert(this); }

CurlListener::~CurlListener() { LiveListeners().erase(this); }

bool CurlListener::IsAlive(const CurlListener* listener) {
  return listener != nullptr && LiveListeners().count(listener) != 0;
}
