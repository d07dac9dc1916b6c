#pragma once
// An install-job listener that records every event in arrival order, for tests.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Updater/IGameEventListener.h"

namespace kvtest {

struct GameEvent {
  enum Kind { kProgress, kDownloadFinished, kInstallInfo, kReserved };
  Kind kind = kReserved;
  int32_t et = 0;
  int32_t ec = 0;
  std::wstring text;     // OnDownloadFinished's text; OnInstallInfo's version
  std::wstring md5;      // OnInstallInfo's md5
  int64_t total = 0;     // OnDownloadProgress
  int64_t completed = 0;
};

class RecordingGameListener : public IGameEventListener {
 public:
  void OnReservedEvent0() override { Reserved(); }
  void OnReservedEvent1() override { Reserved(); }
  void OnDownloadProgress(int64_t total, int64_t completed, int64_t speed) override;
  void OnDownloadFinished(int32_t et, int32_t ec, const std::wstring& text) override;
  void OnReservedEvent4() override { Reserved(); }
  void OnReservedEvent5() override { Reserved(); }
  void OnReservedEvent6() override { Reserved(); }
  void OnReservedEvent7() override { Reserved(); }
  void OnReservedEvent8() override { Reserved(); }
  void OnReservedEvent9() override { Reserved(); }
  void OnInstallInfo(int32_t et, int32_t ec, const std::wstring& version, const std::wstring& md5) override;

  size_t Count(GameEvent::Kind kind) const;
  // The last event of the kind; a default event when there is none.
  GameEvent Last(GameEvent::Kind kind) const;

  std::vector<GameEvent> events;
  // Called with each event as it arrives (tests note what the servers saw by then).
  std::function<void(const GameEvent&)> onEvent;

 private:
  void Reserved() { Add({}); }
  void Add(const GameEvent& event);
};

}  // namespace kvtest
