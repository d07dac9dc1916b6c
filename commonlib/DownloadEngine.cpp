/*
 * Runs the download engine: starting launches the transport, a 1000 ms thread timer whose tick
 * drives the task queue's OnTimer, and registers the queue with the event center. The center's
 * started flag and its stored timer id are the state Start and Stop share. Downloads and cancels
 * go straight to the task queue.
 */
#include "commonlib/DownloadEngine.h"

#include <memory>

#include "commonlib/DownloadTaskQueue.h"
#include "commonlib/http/Transports.h"
#include "commonlib/peer/DAEventCenter.h"
#include "platform/EventLoop.h"

namespace {

constexpr uint32_t kTickMs = 1000;

}  // namespace

void DownloadEngineTick() { CDownloadTaskQueue::Instance().OnTimer(); }

bool StartDownloadEngine() {
  StartDownloadTransport();
  CDAEventCenter& center = CDAEventCenter::Instance();
  if (center.IsStarted()) return true;
  // The timer id goes into the center through SetStarted so Stop can kill it; the started check
  // above keeps repeat calls from adding a second timer or listener.
  const uintptr_t timer = platform::SetThreadTimer(kTickMs, [](uintptr_t) { DownloadEngineTick(); });
  center.AddListener(&CDownloadTaskQueue::Instance());
  center.SetStarted(true, timer);
  return true;
}

bool StopDownloadEngine() {
  CDAEventCenter& center = CDAEventCenter::Instance();
  if (center.IsStarted()) {
    platform::KillThreadTimer(center.TimerId());
    center.RemoveListener(&CDownloadTaskQueue::Instance());
    center.SetStarted(false, 0);
  }
  // Reached even when the engine was not started, so the transport is always stopped.
  StopDownloadTransport();
  return true;
}

bool DownloadFile(const std::wstring& url, const std::wstring& ipList, const std::wstring& cdnHost,
                  int64_t cdnSpeedThreshold, const std::wstring& fullPath, const std::wstring& fullName,
                  int64_t expectedSize, const std::string& options, int64_t callbackContext,
                  DownloadProgressCallback progress, DownloadCompletionCallback completion) {
  auto task = std::make_unique<CDownloadTask>(url, ipList, cdnHost, cdnSpeedThreshold, fullPath, fullName,
                                              expectedSize, options);
  // Set before AddAndStart because a task can finish or fail inside it and already call
  // completion.
  task->SetCallbacks(callbackContext, progress, completion);
  return CDownloadTaskQueue::Instance().AddAndStart(std::move(task));
}

bool CancelDownload(const std::wstring& fullPath) { return CDownloadTaskQueue::Instance().CancelDownloadFile(fullPath); }
