#pragma once
// One HTTP request as the main thread sees it: URL and method, byte range, form fields, the
// address it is pinned to, time-outs, retry bookkeeping and its result record. It is registered
// with the CHttpMgr of its transport, which starts it when there is room; each start configures
// a fresh transfer (created by the subclass) and hands it to the transport's workshop.
// Notifications come back through the manager as the virtual calls below; subclasses decide in
// Done whether to retry, move on or report the end.
//
// Main thread only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/ResultCode.h"
#include "commonlib/thread/RefPtr.h"

class CCurlHttp;
class CCurlWorkshop;
class CHttpMgr;

class CHttpBase {
 public:
  static constexpr int32_t kMethodGet = 1;
  static constexpr int32_t kMethodPost = 2;
  static constexpr const char* kUserAgent = "HTTP-KVQL-1.0";
  static constexpr long kMaxRedirects = 5;
  static constexpr int32_t kDefaultConnectTimeoutSeconds = 5;
  static constexpr int32_t kDefaultRetryLimit = 2;
  // A retry pause is over after more than this many milliseconds (SetWaitPause changes it).
  static constexpr uint32_t kWaitPauseMs = 500;

  CHttpBase(CCurlWorkshop* workshop, CHttpMgr* manager);
  CHttpBase(const CHttpBase&) = delete;
  CHttpBase& operator=(const CHttpBase&) = delete;

  virtual std::wstring GetUrl();
  // Pins every connection of the next attempts to address:port (empty address: unpins). The
  // URL, the Host header and the TLS name checks keep the URL's host. host is not used.
  virtual void SetIP(const std::wstring& host, const std::wstring& address, uint16_t port);
  virtual bool IsWaitOver();
  virtual ~CHttpBase();
  // Configures the transfer's easy handle from the request's fields.
  virtual bool Prepare();
  // Called by the manager only; subclasses create the transfer and its streams first.
  virtual ResultCode Start();
  virtual bool Abort();
  virtual void OnStarted();
  virtual void OnRemoved();
  virtual void Done(int32_t et, int32_t ec) = 0;
  virtual void OnHeader(int32_t status, const ProtoValue& headers);
  virtual void OnProgress(int64_t bytes);

  ResultCode GetResult() const;
  void AddFormField(const std::string& name, const std::string& value);
  void ClearFormFields();

  // The range text of the current range fields ("" when none).
  std::string RangeText() const;

  // The retry pause of this request; tests shorten it.
  void SetWaitPause(uint32_t ms) { m_waitPauseMs = ms; }
  uint32_t WaitPause() const { return m_waitPauseMs; }

  // Read access for owners and tests.
  const CRefPtr<CCurlHttp>& Transfer() const { return m_transfer; }
  CHttpMgr* Manager() const { return m_manager; }
  CCurlWorkshop* Workshop() const { return m_workshop; }
  const std::vector<std::string>& ConnectToEntries() const { return m_connectTo; }
  const std::vector<std::pair<std::string, std::string>>& FormFields() const { return m_formFields; }
  bool IsStarted() const { return m_started; }
  bool IsScheduled() const { return m_scheduled; }
  bool IsWaiting() const { return m_waiting; }
  bool IsPinCancelled() const { return m_pinCancelled; }
  int32_t Attempts() const { return m_attempts; }
  uint32_t ActivityTime() const { return m_activityTime; }
  uint32_t Timeout() const { return m_timeout; }
  const ProtoValue& Result() const { return m_result; }

 protected:
  friend class CHttpMgr;

  // Options beyond the common ones, for the current attempt after Prepare; nothing happens
  // without an easy handle. So that subclasses never need libcurl's header.
  void SetReceiveBufferSize(long bytes);
  void SetRangeOption(const std::string& range);

  CRefPtr<CCurlHttp> m_transfer;
  CHttpMgr* m_manager;
  CCurlWorkshop* m_workshop;
  std::vector<std::string> m_connectTo;
  std::vector<std::pair<std::string, std::string>> m_formFields;
  bool m_started = false;
  std::wstring m_url;
  int32_t m_method = kMethodGet;
  uint64_t m_rangeStart = 0;
  uint64_t m_rangeEnd = 0;  // inclusive; 0 = to the end
  uint64_t m_bodySize = 0;
  int32_t m_attempts = 0;
  bool m_scheduled = false;
  ProtoValue m_result;
  int32_t m_retryLimit = kDefaultRetryLimit;
  int32_t m_connectTimeout = kDefaultConnectTimeoutSeconds;
  bool m_waiting = false;
  uint32_t m_pauseStart = 0;
  uint32_t m_activityTime = 0;
  uint32_t m_timeout = 0;  // ms; 0 = never
  bool m_pinCancelled = false;
  uint32_t m_waitPauseMs = kWaitPauseMs;

 private:
  // Sets every option of the current transfer's easy handle.
  void SetOptions();
};
