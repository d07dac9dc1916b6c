/*
 * An HTTP transfer built on CCurlBase, receiving header lines one per OnRecieveHeader call and
 * reading the status from the easy handle when a response begins. The blank line that closes each
 * header block is where the optional ResponseExpectation can refuse the answer. Body bytes go to
 * the output stream only while the status is good and nothing was refused. Uploads are read from
 * the input stream up to m_uploadSize, and the connect-to list and the form are owned here.
 */
#include "commonlib/http/CurlHttp.h"

#include <curl/curl.h>

#include <cerrno>
#include <string>

#include "commonlib/core/IBaseStream.h"
#include "commonlib/core/OBaseStream.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "commonlib/util/StringUtils.h"

namespace {

// Informational, success and redirect codes count as good; everything else is an error.
bool IsGoodStatus(int32_t status) { return status >= 100 && status <= 399; }
bool IsRedirect(int32_t status) { return status >= 300 && status <= 399; }

// 93 is what a reading without an easy handle counts as.
constexpr int kNoEasyHandleResult = 93;

using AddressTask = MainThreadTask2<CRefPtr<CCurlHttp>, const CRefPtr<CCurlHttp>&, std::string, const std::string&>;

}  // namespace

CCurlHttp::CCurlHttp(CCurlWorkshop* workshop, CurlListener* listener) : CCurlBase(workshop, listener) {}

CCurlHttp::~CCurlHttp() {
  // Streams are closed under the stream lock before they are released; the two setters called with
  // null free the connect-to list and the form.
  CloseStreams();
  m_output.reset();
  m_input.reset();
  SetConnectToList(nullptr);
  SetForm(nullptr);
  m_serverAddress.clear();
  m_headers.clear();
}

void CCurlHttp::SetOutputStream(std::unique_ptr<OBaseStream> stream) { m_output = std::move(stream); }

void CCurlHttp::SetInputStream(std::unique_ptr<IBaseStream> stream) { m_input = std::move(stream); }

void CCurlHttp::SetConnectToList(curl_slist* list) {
  // Takes ownership of the list; passing the list already held does not free it.
  if (m_connectTo && m_connectTo != list) curl_slist_free_all(m_connectTo);
  m_connectTo = list;
}

void CCurlHttp::SetForm(curl_mime* form) {
  if (m_form && m_form != form) curl_mime_free(m_form);
  m_form = form;
}

void CCurlHttp::SetResponseCheck(const ResponseExpectation& expectation) {
  m_expectation = expectation;
  // Only after this call does AcceptHeaderBlock check anything or a redirect update the
  // expectation.
  m_checked = true;
}

bool CCurlHttp::AcceptHeaderBlock() {
  // 1xx and redirect blocks are not the final answer, so they pass unchecked.
  if (!m_checked || m_status < 200 || IsRedirect(m_status)) return true;
  m_refusal = m_expectation.Check(m_status, m_answerHeaders);
  if (m_refusal.et == 0) return true;
  LOG_ERRO(L"CCurlHttp::OnRecieveHeader 拒绝应答 httpcode:%d type:%d code:%d range:%lld-%lld/%lld Content-Range:%s",
           m_status, m_refusal.et, m_refusal.ec, static_cast<long long>(m_expectation.rangeStart),
           static_cast<long long>(m_expectation.rangeEnd), static_cast<long long>(m_expectation.total),
           ResponseExpectation::HeaderValue(m_answerHeaders, L"Content-Range").c_str());
  // False makes OnRecieveHeader return 0, so libcurl aborts the transfer; m_refusal also stops
  // OnRecieveBody from writing.
  return false;
}

void CCurlHttp::FollowExpectation() {
  char* url = nullptr;
  CURL* easy = EasyHandle();
  if (!m_checked || !easy || curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return;
  // Tells the expectation which URL the redirect led to.
  m_expectation.FollowedTo(AnsiToWide(url));
}

void CCurlHttp::CloseStreams() {
  std::lock_guard<std::mutex> streams(StreamLock());
  if (m_output) m_output->Close();
  if (m_input) m_input->Close();
}

int CCurlHttp::ReadResponseInfo() {
  CURL* easy = EasyHandle();
  if (!easy) return kNoEasyHandleResult;
  long code = 0;
  CURLcode result = curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  if (result != CURLE_OK) return result;
  m_status = static_cast<int32_t>(code);
  char* ip = nullptr;
  result = curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
  if (result == CURLE_OK && ip) {
    // The address is copied out of libcurl's string and applied on the main thread by a task that
    // holds a reference to the transfer.
    PostMainThreadTask(CRefPtr<MainThreadTaskBase>(
        new AddressTask(&CCurlHttp::ApplyServerAddress, CRefPtr<CCurlHttp>(this), std::string(ip))));
  }
  return result;
}

void CCurlHttp::ApplyServerAddress(const CRefPtr<CCurlHttp>& transfer, const std::string& address) {
  transfer->m_serverAddress = address;
}

size_t CCurlHttp::OnRecieveHeader(const char* data, size_t length) {
  // The status is read at the first line and re-read on every line while it is a redirect, so the
  // first line of the followed answer picks up its new code.
  if (m_status == kNoStatus || IsRedirect(m_status)) {
    const bool followed = IsRedirect(m_status);
    int result = ReadResponseInfo();
    if (followed) FollowExpectation();
    if (result != CURLE_OK || !IsGoodStatus(m_status)) {
      LOG_ERRO(L"CCurlHttp::OnRecieveHeader HTTP error code:%d httpcode:%d ", result, m_status);
    }
    // A 200 answer to a resumed request carries the whole file, so the output written so far is
    // dropped through Finish.
    if (m_status == 200 && m_resume) {
      LOG_INFO(L"httpcode==200 不支持断点续传，清空文件");
      if (m_output) m_output->Finish();
    }
  }
  // Error answers are posted with empty headers on each line but are not aborted here;
  // OnRecieveBody refuses their body.
  if (!IsGoodStatus(m_status)) {
    PostHeader(m_status, ProtoValue());
    return length;
  }
  std::string line(data, length);
  // A status line opens a new block, so m_answerHeaders holds only the current answer while
  // m_headers collects every block.
  if (line.rfind("HTTP/", 0) == 0) m_answerHeaders = ProtoValue();
  if (line == "\r\n" || line == "\n") {
    const bool accepted = AcceptHeaderBlock();
    PostHeader(m_status, m_headers);
    return accepted ? length : 0;
  }
  size_t colon = line.find(':');
  // A colon at position 0 names no header; when a name repeats, its last value wins.
  if (colon != std::string::npos && colon >= 1) {
    std::wstring name = AnsiToWide(line.substr(0, colon));
    std::wstring value = AnsiToWide(line.substr(colon + 1));
    Trim(name);
    Trim(value);
    m_headers[name] = ProtoValue(value);
    m_answerHeaders[name] = ProtoValue(value);
  }
  return length;
}

size_t CCurlHttp::OnRecieveBody(const char* data, size_t length) {
  if (!IsGoodStatus(m_status)) {
    std::string shown(data, length < kErrorBodyLogBytes ? length : kErrorBodyLogBytes);
    LOG_ERRO(L"CCurlHttp::OnRecieveBody HTTP error  httpcode:%d %s", m_status, AnsiToWide(shown).c_str());
    return 0;
  }
  if (!m_output || m_refusal.et != 0) return 0;
  int n = m_output->Write(data, static_cast<int>(length));
  if (n >= 0) return static_cast<size_t>(n);
  LOG_ERRO(L"CCurlHttp::OnRecieveBody  Write file error %d", m_output->ErrorCode());
  return 0;
}

size_t CCurlHttp::OnSendBody(char* buffer, size_t length) {
  if (!m_input || m_uploadSize == 0 || m_uploaded >= m_uploadSize) return 0;
  uint64_t left = m_uploadSize - m_uploaded;
  // The read is bounded by what is left: with 1,000 bytes to send, 900 already sent and a
  // 16,384-byte buffer, 100 bytes are read.
  int want = static_cast<int>(length < left ? length : left);
  int n = m_input->Read(buffer, want);
  if (n >= 0) {
    m_uploaded += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  }
  LOG_ERRO(L"CCurlHttp::OnSendBody  Read file error %d", errno);
  return 0;
}
