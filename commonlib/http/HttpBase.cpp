#include "commonlib/http/HttpBase.h"

#include <curl/curl.h>

#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"

namespace {

// A result record entry {"code": Integer}; 0 when absent.
int32_t EntryCode(const ProtoValue& record, const wchar_t* key) {
  if (!record.has(key)) return 0;
  return static_cast<int32_t>(record.get(key).get(L"code").integer());
}

bool IsRedirect(int32_t status) { return status >= 300 && status <= 399; }

constexpr char kAllowedProtocols[] = "http,https";

bool HasDefaultBundle(CURL* easy) {
  char* bundle = nullptr;
  return curl_easy_getinfo(easy, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle != nullptr && *bundle != '\0';
}

curl_slist* MakeConnectToList(const std::vector<std::string>& entries) {
  curl_slist* list = nullptr;
  for (const std::string& entry : entries) list = curl_slist_append(list, entry.c_str());
  return list;
}

curl_mime* MakeForm(CURL* easy, const std::vector<std::pair<std::string, std::string>>& fields) {
  if (fields.empty()) return nullptr;
  curl_mime* form = curl_mime_init(easy);
  for (const auto& [name, value] : fields) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, value.data(), value.size());
  }
  return form;
}

}  // namespace

CHttpBase::CHttpBase(CCurlWorkshop* workshop, CHttpMgr* manager)
    : m_manager(manager), m_workshop(workshop) {}

CHttpBase::~CHttpBase() {
  CHttpBase::Abort();
  m_result.clear();
  m_url.clear();
  m_connectTo.clear();
  m_formFields.clear();
  m_transfer.reset();
}

std::wstring CHttpBase::GetUrl() { return m_url; }

void CHttpBase::SetIP(const std::wstring& host, const std::wstring& address, uint16_t port) {
  m_connectTo.clear();
  if (address.empty()) return;
  LOG_INFO(L"设置ip%s--%s:%u", GetUrl().c_str(), address.c_str(), static_cast<unsigned>(port));
  m_connectTo.push_back(WideToAnsi(FormatW(L"::%s:%u", address.c_str(), static_cast<unsigned>(port))));
}

bool CHttpBase::IsWaitOver() {
  uint32_t now = platform::TickCount();
  return m_pauseStart < now && now - m_pauseStart > m_waitPauseMs;
}

std::string CHttpBase::RangeText() const {
  if (m_rangeStart > 0 && m_rangeEnd == 0) return FormatA("%I64u-", m_rangeStart);
  if (m_rangeEnd > m_rangeStart) return FormatA("%I64u-%I64u", m_rangeStart, m_rangeEnd);
  return std::string();
}

ResultCode CHttpBase::Start() {
  if (m_started) return {kErrorTypeUser, kUserAlreadyStarted};
  ++m_attempts;
  m_started = true;
  Prepare();
  if (m_transfer && m_workshop) m_workshop->AddTransfer(CRefPtr<CCurlBase>(m_transfer));
  // The time-out counts from here, not from the transfer's first report: a transfer whose start,
  // progress and end never reach this thread would otherwise hold its request for ever.
  m_activityTime = platform::TickCount();
  return {};
}

bool CHttpBase::Prepare() {
  CCurlHttp* transfer = m_transfer.get();
  if (!transfer) return false;
  CURL* easy = transfer->EasyHandle();
  if (easy) {
    curl_easy_reset(easy);
  } else {
    easy = curl_easy_init();
    transfer->SetEasyHandle(easy);
  }
  transfer->SetUploadSize(0);
  transfer->SetUploaded(0);
  transfer->SetStatus(CCurlHttp::kNoStatus);
  transfer->SetHeaders(ProtoValue());
  if (easy) SetOptions();
  return true;
}

// In this order: the multipart form is set after CURLOPT_POST, so a request with form fields is
// sent as a form and the read callback supplies nothing.
void CHttpBase::SetOptions() {
  CCurlHttp* transfer = m_transfer.get();
  CURL* easy = transfer->EasyHandle();
  std::string url = WideToAnsi(GetUrl());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CCurlBase::HeaderCallback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<CCurlBase*>(transfer));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CCurlBase::WriteCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<CCurlBase*>(transfer));
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &CCurlBase::ReadCallback);
  curl_easy_setopt(easy, CURLOPT_READDATA, static_cast<CCurlBase*>(transfer));
  // Only web transfers, on the first request and on every redirect libcurl follows: a Location
  // such as gopher:// or file:// must never reach a local service or file.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_connectTimeout));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // The default store's bundle alone, where libcurl has one: with its CA directory as well, it
  // parses the whole bundle again for every TLS connection (OpenSSL 3 decodes each certificate
  // through its providers: tens of milliseconds of malloc and lock churn), while a bundle-only
  // store is parsed once and kept in the multi handle for every later connection.
  if (HasDefaultBundle(easy)) curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  if (m_method == kMethodPost) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    if (transfer->InputStream()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(m_bodySize));
      transfer->SetUploadSize(m_bodySize);
    }
  }
  std::string range = RangeText();
  if (m_method == kMethodGet && !range.empty()) curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  transfer->SetConnectToList(MakeConnectToList(m_connectTo));
  if (transfer->ConnectToList()) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, transfer->ConnectToList());
  transfer->SetForm(MakeForm(easy, m_formFields));
  if (transfer->Form()) curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer->Form());
}

void CHttpBase::SetReceiveBufferSize(long bytes) {
  CURL* easy = m_transfer ? m_transfer->EasyHandle() : nullptr;
  if (easy) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, bytes);
}

void CHttpBase::SetRangeOption(const std::string& range) {
  CURL* easy = m_transfer ? m_transfer->EasyHandle() : nullptr;
  if (easy) curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
}

bool CHttpBase::Abort() {
  ClearFormFields();
  if (m_started) {
    m_started = false;
    if (m_transfer && m_workshop) m_workshop->RemoveTransfer(CRefPtr<CCurlBase>(m_transfer));
    m_activityTime = 0;
  }
  if (m_transfer) {
    m_transfer->SetActive(false);
    m_transfer->CloseStreams();
    m_transfer.reset();
  }
  if (m_manager && m_manager->RemoveRequest(this)) m_manager = nullptr;
  return true;
}

void CHttpBase::OnStarted() { m_activityTime = platform::TickCount(); }

void CHttpBase::OnRemoved() {}

void CHttpBase::OnHeader(int32_t status, const ProtoValue& headers) {
  if (!IsRedirect(status)) return;
  m_pinCancelled = true;
  if (m_connectTo.empty()) return;
  m_connectTo.clear();
  LOG_INFO(L"取消指定ip");
}

void CHttpBase::OnProgress(int64_t bytes) {}

ResultCode CHttpBase::GetResult() const {
  if (int32_t code = EntryCode(m_result, L"sys")) return {kErrorTypeSys, code};
  if (int32_t code = EntryCode(m_result, L"user")) return {kErrorTypeUser, code};
  if (m_result.has(L"http")) {
    int32_t code = EntryCode(m_result, L"http");
    if (code < 100 || code > 399) return {kErrorTypeHttp, code};
  }
  if (int32_t code = EntryCode(m_result, L"curl")) return {kErrorTypeCurl, code};
  return {};
}

void CHttpBase::AddFormField(const std::string& name, const std::string& value) {
  m_formFields.emplace_back(name, value);
}

void CHttpBase::ClearFormFields() { m_formFields.clear(); }
