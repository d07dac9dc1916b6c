#pragma once
// What the launcher installation asks of the main window. The window implements it; tests put a
// recorder in its place.

#include <cstdint>
#include <string>

#include "platform/EventLoop.h"

// Timer 11 drives the pseudo-progress of the package run.
constexpr uintptr_t kInstallTimerId = 11;
constexpr uint32_t kInstallTimerPeriodMs = 100;
// Posted with (0, 0) when the package is damaged: the window offers to download it again.
constexpr uint32_t kPackageDamagedMessage = platform::kFirstUserMessage + 100;

class ILauncherInstallHost {
 public:
  virtual ~ILauncherInstallHost() = default;

  // Main thread: start timer 11 with kInstallTimerPeriodMs; each tick calls
  // LauncherInstall::OnInstallTimer.
  virtual void StartInstallTimer() = 0;

  // From the install thread. Each only posts to the main thread and returns at once; none is
  // called once the installation has been stopped.
  // The download label's new text.
  virtual void PostDownloadLabelText(const std::wstring& text) = 0;
  // kPackageDamagedMessage with (0, 0).
  virtual void PostPackageDamaged() = 0;
  // A close of the window with this result.
  virtual void PostClose(int result) = 0;
};
