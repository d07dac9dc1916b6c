#pragma once
// Receiver of a transfer's notifications, on the main thread. The transfer thread posts each one
// as a main-thread task that holds a reference to the transfer.

#include <cstdint>

#include "commonlib/thread/RefPtr.h"

class CCurlBase;
class ProtoValue;

class CurlListener {
 public:
  CurlListener();
  virtual ~CurlListener();
  CurlListener(const CurlListener&) = delete;
  CurlListener& operator=(const CurlListener&) = delete;

  // The transfer ended; code is its CURLcode.
  virtual void OnCurlDone(const CRefPtr<CCurlBase>& transfer, int32_t code) = 0;
  // Bytes received since the previous report.
  virtual void OnCurlRecvProgress(const CRefPtr<CCurlBase>& transfer, uint32_t bytes) = 0;
  // Bytes supplied by the last read callback.
  virtual void OnCurlSendProgress(const CRefPtr<CCurlBase>& transfer, uint32_t bytes) = 0;
  // Status and a copy of the header map (Null for an error status).
  virtual void OnCurlHeader(const CRefPtr<CCurlBase>& transfer, int32_t status,
                            const ProtoValue& headers) = 0;
  // The transfer was taken out on request.
  virtual void OnCurlRemoved(const CRefPtr<CCurlBase>& transfer, int32_t value) = 0;
  // The transfer entered the multi handle.
  virtual void OnCurlStarted(const CRefPtr<CCurlBase>& transfer, int32_t value) = 0;

  // Main thread: true while the listener exists. Notifications still queued when a transport
  // stops would otherwise reach a deleted manager; they are dropped instead.
  static bool IsAlive(const CurlListener* listener);
};
