#pragma once
// One transfer as libcurl sees it: the easy handle, the listener its notifications go to and the
// active flag its request clears when it abandons it. Shared between the request (main thread)
// and the workshop's lists (transfer thread) by reference counting.
//
// The libcurl callbacks (static, data pointer = the transfer) run on the transfer thread; they
// stop the transfer as soon as the active flag is clear and hand everything else to the main
// thread as posted tasks.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "commonlib/http/CurlHandles.h"
#include "commonlib/thread/RefPtr.h"
#include "commonlib/thread/RefThreadSafeBase.h"

class CCurlWorkshop;
class CurlListener;
class ProtoValue;

class CCurlBase : public CRefThreadSafeBase<CCurlBase> {
 public:
  // Receive progress at most every 10 ms, send progress at most every 100 ms.
  static constexpr uint32_t kRecvReportIntervalMs = 10;
  static constexpr uint32_t kSendReportIntervalMs = 100;

  CCurlBase(CCurlWorkshop* workshop, CurlListener* listener);
  // Frees the easy handle if one is still held.
  virtual ~CCurlBase();
  CCurlBase(const CCurlBase&) = delete;
  CCurlBase& operator=(const CCurlBase&) = delete;

  virtual size_t OnRecieveHeader(const char* data, size_t length) = 0;
  virtual size_t OnRecieveBody(const char* data, size_t length) = 0;
  virtual size_t OnSendBody(char* buffer, size_t length) = 0;
  virtual void CloseStreams() = 0;

  CURL* EasyHandle() const { return m_easy.load(); }
  void SetEasyHandle(CURL* easy) { m_easy.store(easy); }
  // Frees the easy handle (if any) and forgets it.
  void FreeEasyHandle();

  CurlListener* Listener() const { return m_listener; }
  CCurlWorkshop* Workshop() const { return m_workshop; }
  bool IsActive() const { return m_active.load(); }
  void SetActive(bool active) { m_active.store(active); }
  bool WantsProgress() const { return m_progress; }
  void SetProgress(bool progress) { m_progress = progress; }

  // libcurl callbacks (CURLOPT_HEADERFUNCTION, CURLOPT_WRITEFUNCTION, CURLOPT_READFUNCTION).
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* transfer);
  static size_t WriteCallback(char* data, size_t size, size_t count, void* transfer);
  static size_t ReadCallback(char* buffer, size_t size, size_t count, void* transfer);

  // Any thread: queue a notification for the listener. It runs on the main thread and reaches
  // the listener only if the transfer still has one and that listener still exists. PostDone
  // first reports the received bytes not reported yet, so the listener has counted every byte
  // when the transfer's end reaches it.
  void PostDone(int32_t code);
  void PostStarted();
  void PostRemoved();
  void PostRecvProgress(uint32_t bytes);
  void PostSendProgress(uint32_t bytes);
  void PostHeader(int32_t status, const ProtoValue& headers);

 protected:
  // Held by the callbacks while they use the streams and by CloseStreams, so a request that
  // abandons the transfer never closes a stream under a write in progress; once CloseStreams
  // returns, no callback touches the streams again (the active flag is clear by then).
  std::mutex& StreamLock() { return m_streamLock; }

 private:
  std::mutex m_streamLock;
  std::atomic<CURL*> m_easy{nullptr};
  CurlListener* m_listener;
  std::atomic<bool> m_active{true};
  CCurlWorkshop* m_workshop;
  bool m_progress = false;
  // Transfer thread only.
  uint64_t m_unreportedBytes = 0;
  uint32_t m_lastReportTime = 0;
};
