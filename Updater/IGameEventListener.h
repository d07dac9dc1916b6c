#pragma once
// What the install job tells the main window. The slots keep their places in the interface even
// where nothing raises them, so an implementation lines up with the job's other users.

#include <cstdint>
#include <string>

class IGameEventListener {
 public:
  virtual ~IGameEventListener() = default;

  // Slots 0 and 1: no event in this installer.
  virtual void OnReservedEvent0() = 0;
  virtual void OnReservedEvent1() = 0;
  // Slot 2: each progress report while the package downloads.
  virtual void OnDownloadProgress(int64_t total, int64_t completed, int64_t speed) = 0;
  // Slot 3: once per download outcome that is not retried ("" on success).
  virtual void OnDownloadFinished(int32_t et, int32_t ec, const std::wstring& text) = 0;
  // Slots 4 to 9: no event in this installer.
  virtual void OnReservedEvent4() = 0;
  virtual void OnReservedEvent5() = 0;
  virtual void OnReservedEvent6() = 0;
  virtual void OnReservedEvent7() = 0;
  virtual void OnReservedEvent8() = 0;
  virtual void OnReservedEvent9() = 0;
  // Slot 10: once per install-information outcome, with the job's current version and md5.
  virtual void OnInstallInfo(int32_t et, int32_t ec, const std::wstring& version, const std::wstring& md5) = 0;
};
