/*
 * A CHttpBase request that records each notification it receives: start and removal counts,
 * headers with their status, progress bytes, and each Done with its error type and code. Start
 * builds a CCurlHttp transfer whose output is a CountingBufferStream tied to finishCount, adds the
 * POST body, resume flag and progress setting, then hands over to CHttpBase::Start. Done captures
 * the body and server address from the transfer and aborts the request unless onDone is set.
 */
#include "tests/support/RecordingHttpRequest.h"

#include <memory>

#include "commonlib/core/IBufferStream.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/HttpMgr.h"

namespace kvtest {

RecordingHttpRequest::RecordingHttpRequest(CCurlWorkshop* workshop, CHttpMgr* manager,
                                           std::wstring url)
    : CHttpBase(workshop, manager) {
  m_url = std::move(url);
}

RecordingHttpRequest::~RecordingHttpRequest() = default;

void RecordingHttpRequest::SetPost(std::string body) {
  m_method = kMethodPost;
  m_postBody = std::move(body);
  m_bodySize = m_postBody.size();
}

void RecordingHttpRequest::SetRange(uint64_t start, uint64_t end) {
  m_rangeStart = start;
  m_rangeEnd = end;
}

ResultCode RecordingHttpRequest::Start() {
  // A second Start does nothing and returns a default ResultCode.
  if (m_started) return {};
  CRefPtr<CCurlHttp> transfer(new CCurlHttp(m_workshop, m_manager));
  transfer->SetOutputStream(std::make_unique<CountingBufferStream>(&finishCount));
  if (m_method == kMethodPost && !m_postBody.empty()) {
    transfer->SetInputStream(std::make_unique<IBufferStream>(m_postBody));
  }
  transfer->SetResumeFlag(m_resume);
  transfer->SetProgress(m_progress);
  m_transfer = transfer;
  return CHttpBase::Start();
}

void RecordingHttpRequest::Done(int32_t et, int32_t ec) {
  doneCalls.push_back({et, ec});
  if (m_transfer) {
    auto* output = static_cast<OBufferStream*>(m_transfer->OutputStream());
    if (output) body = output->Bytes();
    serverAddress = m_transfer->ServerAddress();
  }
  if (et == kErrorTypeCurl) m_result[L"curl"][L"code"] = ProtoValue(ec);
  // For curl errors the final result is read from GetResult after the curl code has been stored in
  // m_result; any other error type is kept as the raw pair.
  m_final = et == kErrorTypeCurl ? GetResult() : ResultCode{et, ec};
  if (onDone) {
    onDone(et, ec);
    return;
  }
  // Abort runs only when no onDone callback took over.
  Abort();
}

void RecordingHttpRequest::OnHeader(int32_t status, const ProtoValue& headerMap) {
  headers.push_back({status, headerMap});
  // Redirect statuses (300 to 399) go into headers but not into the result's HTTP code, so that
  // code holds the last non-redirect status.
  if (status < 300 || status > 399) m_result[L"http"][L"code"] = ProtoValue(status);
  CHttpBase::OnHeader(status, headerMap);
}

void RecordingHttpRequest::OnStarted() {
  ++startedCount;
  CHttpBase::OnStarted();
}

// Removal is only counted and is not passed on to CHttpBase.
void RecordingHttpRequest::OnRemoved() { ++removedCount; }

void RecordingHttpRequest::OnProgress(int64_t bytes) {
  ++progressCalls;
  progressBytes += bytes;
}

int RecordingHttpRequest::NotificationCount() const {
  return startedCount + removedCount + progressCalls + static_cast<int>(headers.size()) +
         static_cast<int>(doneCalls.size());
}

}  // namespace kvtest
