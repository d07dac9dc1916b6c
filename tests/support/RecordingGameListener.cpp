/*
 * Turns each listener callback into a GameEvent appended to events in arrival order, and calls
 * onEvent after each append; reserved callbacks add a default event. Count and Last scan that
 * vector.
 */
#include "tests/support/RecordingGameListener.h"

namespace kvtest {

// The speed argument is not kept.
void RecordingGameListener::OnDownloadProgress(int64_t total, int64_t completed, int64_t) {
  GameEvent event;
  event.kind = GameEvent::kProgress;
  event.total = total;
  event.completed = completed;
  Add(event);
}

void RecordingGameListener::OnDownloadFinished(int32_t et, int32_t ec, const std::wstring& text) {
  GameEvent event;
  event.kind = GameEvent::kDownloadFinished;
  event.et = et;
  event.ec = ec;
  event.text = text;
  Add(event);
}

void RecordingGameListener::OnInstallInfo(int32_t et, int32_t ec, const std::wstring& version,
                                          const std::wstring& md5) {
  GameEvent event;
  event.kind = GameEvent::kInstallInfo;
  event.et = et;
  event.ec = ec;
  event.text = version;
  event.md5 = md5;
  Add(event);
}

size_t RecordingGameListener::Count(GameEvent::Kind kind) const {
  size_t count = 0;
  for (const GameEvent& event : events) count += event.kind == kind ? 1 : 0;
  return count;
}

GameEvent RecordingGameListener::Last(GameEvent::Kind kind) const {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->kind == kind) return *it;
  }
  // With no match, the result has kind kReserved and zero fields, the same as a recorded reserved
  // event.
  return GameEvent();
}

void RecordingGameListener::Add(const GameEvent& event) {
  events.push_back(event);
  // onEvent runs after the push, so it already finds the event in events.
  if (onEvent) onEvent(event);
}

}  // namespace kvtest
