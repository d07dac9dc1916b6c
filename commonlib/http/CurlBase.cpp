/*
 * Connects libcurl's callbacks on the transfer thread to the listener on the main thread. The
 * static callbacks recover the transfer from libcurl's data pointer, work under the stream lock
 * only while the transfer is active, and throttle progress reports. Every notification becomes a
 * main-thread task that holds a counted reference to the transfer, so the transfer outlives the
 * queued task. The Run functions deliver each notification only to a listener that is still alive.
 */
#include "commonlib/http/CurlBase.h"

#include <curl/curl.h>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/CurlListener.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "platform/Clock.h"

namespace {

using TransferRef = CRefPtr<CCurlBase>;
using SignedTask = MainThreadTask2<TransferRef, const TransferRef&, int32_t, int32_t>;
using UnsignedTask = MainThreadTask2<TransferRef, const TransferRef&, uint32_t, uint32_t>;
using HeaderTask =
    MainThreadTask3<TransferRef, const TransferRef&, int32_t, int32_t, ProtoValue, const ProtoValue&>;

// Returns null when CurlListener::IsAlive rejects the transfer's listener; every Run function goes
// through this check.
CurlListener* LiveListener(const TransferRef& transfer) {
  CurlListener* listener = transfer->Listener();
  return CurlListener::IsAlive(listener) ? listener : nullptr;
}

void RunDone(const TransferRef& transfer, int32_t code) {
  if (CurlListener* listener = LiveListener(transfer)) listener->OnCurlDone(transfer, code);
}

void RunStarted(const TransferRef& transfer, int32_t value) {
  if (CurlListener* listener = LiveListener(transfer)) listener->OnCurlStarted(transfer, value);
}

void RunRemoved(const TransferRef& transfer, int32_t value) {
  if (CurlListener* listener = LiveListener(transfer)) listener->OnCurlRemoved(transfer, value);
}

void RunRecvProgress(const TransferRef& transfer, uint32_t bytes) {
  if (CurlListener* listener = LiveListener(transfer)) listener->OnCurlRecvProgress(transfer, bytes);
}

void RunSendProgress(const TransferRef& transfer, uint32_t bytes) {
  if (CurlListener* listener = LiveListener(transfer)) listener->OnCurlSendProgress(transfer, bytes);
}

void RunHeader(const TransferRef& transfer, int32_t status, const ProtoValue& headers) {
  if (CurlListener* listener = LiveListener(transfer)) listener->OnCurlHeader(transfer, status, headers);
}

// Wraps the freshly allocated task in a CRefPtr, so from here on the reference count owns it.
void Post(MainThreadTaskBase* task) { PostMainThreadTask(CRefPtr<MainThreadTaskBase>(task)); }

}  // namespace

CCurlBase::CCurlBase(CCurlWorkshop* workshop, CurlListener* listener)
    : m_listener(listener), m_workshop(workshop) {}

CCurlBase::~CCurlBase() { FreeEasyHandle(); }

void CCurlBase::FreeEasyHandle() {
  // exchange hands the handle to only one caller, so it is cleaned up at most once.
  CURL* easy = m_easy.exchange(nullptr);
  if (easy) curl_easy_cleanup(easy);
}

size_t CCurlBase::HeaderCallback(char* data, size_t size, size_t count, void* transfer) {
  auto* self = static_cast<CCurlBase*>(transfer);
  if (!self) return 0;
  std::lock_guard<std::mutex> streams(self->m_streamLock);
  // Returning a count other than the one given makes libcurl abort the transfer, which is how an
  // inactive transfer stops.
  if (!self->IsActive()) return 0;
  return self->OnRecieveHeader(data, size * count);
}

size_t CCurlBase::WriteCallback(char* data, size_t size, size_t count, void* transfer) {
  auto* self = static_cast<CCurlBase*>(transfer);
  if (!self) return 0;
  // Keeps the transfer alive while this callback uses it.
  CRefPtr<CCurlBase> hold(self);
  std::lock_guard<std::mutex> streams(self->m_streamLock);
  if (!self->IsActive()) return 0;
  size_t n = self->OnRecieveBody(data, size * count);
  self->m_unreportedBytes += n;
  uint32_t now = platform::TickCount();
  // Unsigned subtraction keeps the interval check right across a wraparound of the tick counter.
  // Bytes received between reports accumulate in m_unreportedBytes and go out together.
  if (self->m_progress && now - self->m_lastReportTime > kRecvReportIntervalMs) {
    self->m_lastReportTime = now;
    self->PostRecvProgress(static_cast<uint32_t>(self->m_unreportedBytes));
    if (self->m_workshop) self->m_workshop->SpeedCenter().AddDownloadSize(self->m_unreportedBytes);
    self->m_unreportedBytes = 0;
  }
  return n;
}

size_t CCurlBase::ReadCallback(char* buffer, size_t size, size_t count, void* transfer) {
  auto* self = static_cast<CCurlBase*>(transfer);
  if (!self) return 0;
  CRefPtr<CCurlBase> hold(self);
  std::lock_guard<std::mutex> streams(self->m_streamLock);
  // For the read callback, returning 0 tells libcurl that the upload has ended.
  if (!self->IsActive()) return 0;
  size_t n = self->OnSendBody(buffer, size * count);
  uint32_t now = platform::TickCount();
  // The send report carries only this call's byte count, and it shares m_lastReportTime with the
  // receive reports.
  if (self->m_progress && now - self->m_lastReportTime > kSendReportIntervalMs) {
    self->m_lastReportTime = now;
    self->PostSendProgress(static_cast<uint32_t>(n));
  }
  return n;
}

void CCurlBase::PostDone(int32_t code) {
  // Bytes of the last 10 ms are still unreported: at full speed that was nearly every byte of a
  // block, so the speeds the task decides by read a small fraction of the real ones.
  {
    // The lock is taken so this flush cannot interleave with a WriteCallback updating the same
    // counter.
    std::lock_guard<std::mutex> streams(m_streamLock);
    if (m_progress && m_unreportedBytes > 0) {
      PostRecvProgress(static_cast<uint32_t>(m_unreportedBytes));
      if (m_workshop) m_workshop->SpeedCenter().AddDownloadSize(m_unreportedBytes);
      m_unreportedBytes = 0;
    }
  }
  // The Done task is posted after the flushed progress task.
  Post(new SignedTask(&RunDone, TransferRef(this), code));
}

void CCurlBase::PostStarted() { Post(new SignedTask(&RunStarted, TransferRef(this), 0)); }

void CCurlBase::PostRemoved() { Post(new SignedTask(&RunRemoved, TransferRef(this), 0)); }

void CCurlBase::PostRecvProgress(uint32_t bytes) {
  Post(new UnsignedTask(&RunRecvProgress, TransferRef(this), bytes));
}

void CCurlBase::PostSendProgress(uint32_t bytes) {
  Post(new UnsignedTask(&RunSendProgress, TransferRef(this), bytes));
}

void CCurlBase::PostHeader(int32_t status, const ProtoValue& headers) {
  Post(new HeaderTask(&RunHeader, TransferRef(this), status, headers));
}
