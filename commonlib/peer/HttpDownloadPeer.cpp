#include "commonlib/peer/HttpDownloadPeer.h"

#include <memory>

#include "commonlib/ProtoValueReaders.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/http/RedirectLocation.h"
#include "commonlib/http/Transports.h"
#include "commonlib/logger/Log.h"
#include "commonlib/peer/DownloadEvent.h"
#include "commonlib/peer/KVFileIO.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"

namespace {

bool IsRedirectStatus(int32_t status) { return status >= 300 && status <= 399; }

}  // namespace

CHttpDownloadPeer::CHttpDownloadPeer(const std::string& options, const std::wstring& url,
                                     const std::wstring& filePath, const std::wstring& cdnHost,
                                     int64_t cdnSpeedThreshold, bool ipSource)
    : CDownloadPeer(filePath), CHttpBase(DownloadCurlWorkshop(), DownloadHttpMgr()), m_ipSource(ipSource) {
  m_url = url;
  m_timeout = kTimeoutMs;
  m_retryLimit = kDefaultRetryLimit;
}

CHttpDownloadPeer::~CHttpDownloadPeer() {
  m_contentLength = 0;
  Abort();
}

std::wstring CHttpDownloadPeer::GetHost() { return GetHostFromUrl(GetUrl()); }

std::wstring CHttpDownloadPeer::GetAddress() {
  if (!m_cdnSource && !IsPinCancelled() && !m_serverAddress.empty()) return m_serverAddress;
  return GetHost();
}

std::wstring CHttpDownloadPeer::ValidatorServer() const {
  if (!m_cdnSource && !IsPinCancelled() && !ConnectToEntries().empty() && !m_serverAddress.empty()) return m_serverAddress;
  return GetHostFromUrl(m_url);
}

void CHttpDownloadPeer::SetIP(const std::wstring& host, const std::wstring& address, uint16_t port) {
  m_serverAddress = address;
  CHttpBase::SetIP(host, address, port);
}

bool CHttpDownloadPeer::Register() {
  CHttpMgr* manager = DownloadHttpMgr();
  if (!manager) return false;
  if (m_manager && m_manager != manager) m_manager->RemoveRequest(this);
  m_manager = manager;
  m_workshop = DownloadCurlWorkshop();
  manager->AddRequest(this);  // may start the request, and even end it, before returning
  return true;
}

bool CHttpDownloadPeer::StartBlock(RequestBlock* block) {
  if (m_workStartTime == 0) m_workStartTime = platform::TickCount();
  if (IsStarted()) return false;
  SetBlock(block);
  m_contentLength = 0;
  SetPhase(PeerPhase::kFetching);
  return Register();
}

void CHttpDownloadPeer::Stop() {
  SetBlock(nullptr);
  Abort();
}

uint32_t CHttpDownloadPeer::TakeWorkTime(uint32_t now) {
  if (m_workStartTime == 0) return 0;
  const uint32_t worked = now - m_workStartTime;
  m_workStartTime = now;
  return worked;
}

bool CHttpDownloadPeer::Abort() {
  m_contentLength = 0;
  m_writer = nullptr;  // owned by the transfer, which the base releases now
  return CHttpBase::Abort();
}

ResultCode CHttpDownloadPeer::Start() {
  if (IsStarted()) return {};
  const RequestBlock* block = Block();
  if (!block) {
    LOG_INFO(L"CHttpDownloadFile::Start() url:%s BLOCK==NULL", GetUrl().c_str());
    return {kErrorTypeUser, kUserAlreadyStarted};
  }
  SetPhase(PeerPhase::kFetching);  // a retry pause ends here
  m_transfer = new CCurlHttp(m_workshop, m_manager);
  m_transfer->SetProgress(true);
  const int64_t offset = block->start + block->received;
  auto opened = std::make_unique<CKVDownloadFileIO>();
  if (!opened->open(FilePath(), offset)) {
    ResultCode failed{opened->ErrorKind(), opened->ErrorCode()};
    opened->Close();
    if (failed.et == 0) failed = {kErrorTypeSys, 0};
    return failed;
  }
  const uint32_t size = static_cast<uint32_t>(block->end - block->start + 1);
  const uint32_t received = block->received;
  m_attemptBytes = static_cast<int64_t>(size) - received;
  opened->SetLimit(m_attemptBytes);
  m_writer = opened.get();
  m_transfer->SetOutputStream(std::move(opened));
  LOG_INFO(L"CHttpDownloadFile::Start() url:%s", GetUrl().c_str());
  if (size != 0 && received > size) {
    LOG_ERRO(L"CHttpDownloadFile::Start() 已下载大小大于预计大小 %s received:%u size:%u", FilePath().c_str(), received,
             size);
    return {kErrorTypeUser, kUserBlockComplete};
  }
  if (size != 0 && received == size) {
    LOG_INFO(L"文件大小等于预计大小，下载已完成 %s pos:%d", FilePath().c_str(), static_cast<int>(size));
    return {kErrorTypeUser, kUserBlockComplete};
  }
  m_transfer->SetResumeFlag(offset > 0 || block->end > 0);
  m_transfer->SetResponseCheck(Expectation(offset, m_transfer->ResumeFlag()));
  m_rangeStart = static_cast<uint64_t>(offset);
  m_rangeEnd = static_cast<uint64_t>(block->end);
  return CHttpBase::Start();
}

// The request's range text has no form for a single byte ("s-s" reads as "no range"), which
// would fetch the whole file for a one-byte block and fail on every source; such a block asks
// for its byte explicitly.
bool CHttpDownloadPeer::Prepare() {
  const bool prepared = CHttpBase::Prepare();
  if (!prepared) return prepared;
  // Larger receive pieces: fewer reads and file writes per block (system time dominates).
  SetReceiveBufferSize(kReceiveBufferBytes);
  if (m_rangeStart == m_rangeEnd) SetRangeOption(FormatA("%I64u-%I64u", m_rangeStart, m_rangeEnd));
  return prepared;
}

ResultCode CHttpDownloadPeer::CheckBody(ResultCode result, int64_t written, bool mismatched) const {
  if (mismatched) return {kErrorTypeUser, kUserLengthMismatch};
  if (result.et != 0 || written == m_attemptBytes) return result;
  LOG_ERRO(L"CHttpDownloadFile::Done() 数据不完整 expected:%lld written:%lld url:%s",
           static_cast<long long>(m_attemptBytes), static_cast<long long>(written), m_url.c_str());
  return {kErrorTypeUser, kUserLengthMismatch};
}

void CHttpDownloadPeer::Done(int32_t et, int32_t ec) {
  const std::wstring ip = m_transfer ? AnsiToWide(m_transfer->ServerAddress()) : std::wstring();
  LOG_INFO(L"CHttpDownloadFile::Done() begin type:%d code:%d  url:%s ip:%s", et, ec, GetUrl().c_str(), ip.c_str());
  const bool ended = et == kErrorTypeCurl;
  const int64_t written = m_writer ? m_writer->Written() : 0;
  const bool mismatched = m_writer && m_writer->Mismatched();
  // A write the file refused (a full disk, ...) ends the transfer as a curl write error; the
  // file's own error is the cause, and no retry of the source mends it.
  const ResultCode fileError = m_writer && m_writer->ErrorKind() == kErrorTypeSys
                                   ? ResultCode{m_writer->ErrorKind(), m_writer->ErrorCode()}
                                   : ResultCode{};
  // An answer refused before its body reached the file ends the same way; the refusal is the cause.
  const ResultCode refusal = m_transfer ? m_transfer->Refusal() : ResultCode{};
  Abort();
  ResultCode result{et, ec};
  if (et == kErrorTypeCurl) {
    m_result[L"curl"][L"code"] = static_cast<int64_t>(ec);
    result = GetResult();
  }
  if (ended && fileError.et != 0) result = fileError;
  m_result.clear();
  if (ended && refusal.et != 0) result = refusal;
  if (ended && Block() && refusal.et == 0 && fileError.et == 0) result = CheckBody(result, written, mismatched);
  const bool retryable = (result.et == kErrorTypeCurl && result.ec != 0) ||
                         (result.et == kErrorTypeUser && (result.ec == kUserTimeout || result.ec == kUserRedirectRestart));
  if (Attempts() <= m_retryLimit && retryable) {
    LOG_INFO(L"CHttpDownloadFile::Done() 重试.... type:%d code:%d  url:%s ip:%s", result.et, result.ec,
             GetUrl().c_str(), ip.c_str());
    DownloadEvent::SourceRetry(this, FilePath(), result.et, result.ec, Attempts()).Raise();
    if (result.ec == kUserRedirectRestart && result.et == kErrorTypeUser) {
      m_url = m_redirectLocation;
      m_redirectLocation.clear();
    }
    SetPhase(PeerPhase::kRetryPause);
    m_waiting = true;
    m_pauseStart = platform::TickCount();
    if (Register()) return;
    result = {kErrorTypeUser, kUserAlreadyStarted};
  }
  if (result.et != 0) {
    LOG_ERRO(L"CHttpDownloadFile::Done() type:%d code:%d  url:%s ip:%s", result.et, result.ec, GetUrl().c_str(),
             ip.c_str());
  }
  SetPhase(PeerPhase::kIdle);
  DownloadEvent::RangeCompleted(this, FilePath()).Raise(result.et, result.ec);  // the task may destroy this source
}

void CHttpDownloadPeer::OnHeader(int32_t status, const ProtoValue& headers) {
  // The transfer's address is the one of the response this header block belongs to, a
  // redirect's included: it reaches the main thread in order with the header block.
  const std::wstring ip = m_transfer ? AnsiToWide(m_transfer->ServerAddress()) : std::wstring();
  if (!ip.empty() && m_serverAddress.empty()) {
    m_serverAddress = ip;
    DownloadEvent::SourceResolved(this, FilePath(), ip).Raise();
  }
  if (IsRedirectStatus(status)) {
    OnRedirect(headers);
    return;
  }
  m_activityTime = platform::TickCount();
  m_result[L"http"][L"code"] = static_cast<int64_t>(status);
  const ProtoValue& length = headers.get(L"Content-Length");
  if (length.type() == ProtoValue::String && ToInt64(length.string()) > 0) m_contentLength = ToInt64(length.string());
  // The transfer checked the answer before any body byte reached the file; a refused answer has
  // written nothing (bytes that arrived before a check on this thread used to stay written).
  ResultCode refusal = m_transfer ? m_transfer->Refusal() : ResultCode{};
  if (status >= 200 && status <= 299) {
    const ContentValidator seen = ResponseExpectation::ValidatorsOf(headers);
    if (!seen.IsEmpty()) m_seenValidator = seen.Recorded();
    // Another source of the same server may have recorded a version since this transfer began.
    if (refusal.et == 0 && m_validators &&
        m_validators->Offer(ValidatorServer(), seen) == ServerValidators::Verdict::kChanged) {
      refusal = {kErrorTypeUser, kUserContentChanged};
    }
  }
  if (refusal.et == 0) return;
  LogRefusal(refusal, headers);
  Done(refusal.et, refusal.ec);
}

ResponseExpectation CHttpDownloadPeer::Expectation(int64_t offset, bool ranged) const {
  ResponseExpectation expectation;
  expectation.rangeStart = offset;
  expectation.rangeEnd = Block()->end;
  expectation.ranged = ranged;
  expectation.total = m_expectedTotal;
  if (m_validators) {
    expectation.validator = m_validators->For(ValidatorServer());
    expectation.byServer = m_validators->All();
  }
  return expectation;
}

void CHttpDownloadPeer::LogRefusal(ResultCode refusal, const ProtoValue& headers) {
  const RequestBlock* block = Block();
  const int64_t expected = block ? block->end - block->start + 1 - static_cast<int64_t>(block->received) : 0;
  if (refusal.ec == kUserNoResume) {
    LOG_INFO(L"不支持断点续传 url:%s", GetUrl().c_str());
  } else if (refusal.ec == kUserLengthMismatch) {
    LOG_ERRO(L"CHttpDownloadFile::OnHeader 长度不符 expected:%lld received:%lld url:%s ip:%s",
             static_cast<long long>(expected), static_cast<long long>(m_contentLength), GetUrl().c_str(),
             m_serverAddress.c_str());
  } else if (refusal.ec == kUserRangeMismatch) {
    LOG_ERRO(L"CHttpDownloadFile::OnHeader 范围不符 asked:%lld-%lld total:%lld Content-Range:%s url:%s ip:%s",
             static_cast<long long>(block ? block->start + block->received : 0),
             static_cast<long long>(block ? block->end : 0), static_cast<long long>(m_expectedTotal),
             ResponseExpectation::HeaderValue(headers, L"Content-Range").c_str(), GetUrl().c_str(),
             m_serverAddress.c_str());
  } else if (refusal.ec == kUserContentChanged) {
    const ContentValidator recorded = m_validators ? m_validators->For(ValidatorServer()) : ContentValidator{};
    LOG_ERRO(L"CHttpDownloadFile::OnHeader 内容已变化 server:%s recorded:%s%s seen:%s%s url:%s",
             ValidatorServer().c_str(), recorded.etag.c_str(), recorded.lastModified.c_str(),
             m_seenValidator.etag.c_str(), m_seenValidator.lastModified.c_str(), GetUrl().c_str());
  }
}

void CHttpDownloadPeer::OnRedirect(const ProtoValue& headers) {
  const std::wstring location = RedirectLocation::Resolve(GetUrl(), StringOf(headers.get(L"Location")));
  LOG_INFO(L"重定向中...  url:%s", GetUrl().c_str());
  // Without a Location libcurl has nowhere to go: the answer ends the attempt as it stands, and
  // the source keeps its URL for the next one instead of an empty one.
  if (location.empty()) return;
  if (!location.empty() && !RedirectLocation::IsAllowed(GetUrl(), location)) {
    LOG_ERRO(L"CHttpDownloadFile::OnHeader 拒绝重定向 location:%s url:%s", location.c_str(), GetUrl().c_str());
    Done(kErrorTypeUser, kUserRedirectRefused);
    return;
  }
  const DownloadEvent redirected = DownloadEvent::SourceRedirected(this, FilePath(), GetAddress(), location);
  m_redirectLocation = location;
  m_connectTo.clear();
  m_serverAddress.clear();
  m_pinCancelled = true;
  redirected.Raise();
  if (m_ipSource) {
    m_ipSource = false;
    Done(kErrorTypeUser, kUserRedirectRestart);
    return;
  }
  m_url = m_redirectLocation;
  m_redirectLocation.clear();
}

void CHttpDownloadPeer::OnProgress(int64_t bytes) {
  m_activityTime = platform::TickCount();
  if (RequestBlock* block = Block()) block->received += static_cast<uint32_t>(bytes);
  CountBytes(static_cast<uint32_t>(bytes));
}
