/*
 * Carries out a command's run. Send builds the URL list (HTTPS first), keeps the form fields and
 * registers the command with the command manager, which later calls Start and Prepare to build a
 * fresh in-memory transfer for each attempt. The end of every attempt arrives in Done, which asks
 * NextStep for the step. It then either registers again after a pause, starts its own resolution
 * of the name URL's host, or aborts and posts the completion. The resolver's answer comes back
 * through OnResolved, which checks that the command is still registered before OnDNSResult fills
 * the address list; m_phase, m_urls, m_addresses and m_attempts are the state that RetryStateNow
 * hands to the policy.
 */
#include "commonlib/http/HttpCommand.h"

#include <memory>

#include "commonlib/core/IBufferStream.h"
#include "commonlib/core/OBufferStream.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/http/RedirectLocation.h"
#include "commonlib/http/Transports.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTasks.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/StringUtils.h"
#include "platform/Clock.h"

namespace {

// The wait passed to the resolver's DestroyThread by the destructor and by Abort.
constexpr uint32_t kStopResolverMs = 100;
// Send appends a URL only at this length or more, so an empty or two-character url leaves the list
// as it was.
constexpr size_t kMinUrlLength = 3;
// "a.b.c.d" with one-digit parts is no server address here.
constexpr size_t kMinAddressLength = 8;
constexpr int32_t kCurlSslVerification = 51;  // CURLE_PEER_FAILED_VERIFICATION

using CompletionTask = MainThreadTask4<void*, void*, std::string, const std::string&, int32_t, int32_t,
                                       int32_t, int32_t>;

// A pointer as an unsigned number for the id:0x%x fields of the logs; where pointers are wider,
// only its low bits are kept.
unsigned Id(const void* pointer) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)); }

}  // namespace

CHttpCommand::CHttpCommand() : CHttpBase(CommandCurlWorkshop(), CommandHttpMgr()) {
  // Every command gets the command time-out (20000 ms) instead of the base's 0, which never times
  // out.
  m_timeout = kCommandTimeoutMs;
}

CHttpCommand::~CHttpCommand() {
  m_resolver.DestroyThread(kStopResolverMs);
  CHttpCommand::Abort();
}

bool CHttpCommand::SendGet(const std::wstring& url, void* user, Completion completion) {
  return Send(url, user, completion);
}

bool CHttpCommand::SendPost(const std::string& body, const std::wstring& url, Completion completion,
                            void* user) {
  // Checked before m_body is overwritten, so a running attempt keeps the body it is sending.
  if (m_started) return false;
  m_body = body;
  m_bodySize = body.size();
  m_method = kMethodPost;
  return Send(url, user, completion);
}

bool CHttpCommand::Send(const std::wstring& url, void* user, Completion completion) {
  if (m_started) return false;
  if (url.size() >= kMinUrlLength) m_urls.push_back(url);
  if (m_urls.empty()) return false;
  m_user = user;
  m_completion = completion;
  // A snapshot of the fields added so far: the base's Abort clears m_formFields, and Start copies
  // this snapshot back before each attempt.
  m_commandFields = m_formFields;
  SortHttpsFirst(m_urls);
  m_nameUrl = GetUrl();
  m_phase = CommandPhase::kUrlAttempts;
  // A host given as an IP address leaves no name URL, so hasNameUrl is false and the policy can
  // never choose kResolve or kNextAddress.
  if (IsIpAddress(GetHostFromUrl(m_nameUrl))) m_nameUrl.clear();
  // A reused command must not keep the pinning of its previous run.
  m_connectTo.clear();
  CHttpMgr* commandManager = CommandHttpMgr();
  // Registered with another manager, the command leaves it before joining the command manager, so
  // it is never held by two managers.
  if (m_manager && m_manager != commandManager) m_manager->RemoveRequest(this);
  RegisterAgain();
  return true;
}

void CHttpCommand::RegisterAgain() {
  // Cleared so that GetResult after the next attempt sees only that attempt's http and curl codes.
  m_result.clear();
  m_workshop = CommandCurlWorkshop();
  if (CHttpMgr* manager = CommandHttpMgr()) manager->AddRequest(this);
}

void CHttpCommand::PauseAndRegisterAgain() {
  m_waiting = true;
  // IsWaitOver reads this: with the default 500 ms, a pause begun at tick 1000 is over from tick
  // 1501.
  m_pauseStart = platform::TickCount();
  RegisterAgain();
}

std::wstring CHttpCommand::GetUrl() {
  // The first URL while any are left; once address mode clears them, the name URL, which Prepare
  // pins to the first address.
  if (!m_urls.empty()) return m_urls.front();
  if (!m_addresses.empty()) return m_nameUrl;
  return std::wstring();
}

ResultCode CHttpCommand::Start() {
  // Unlike the base, which returns kUserAlreadyStarted, a running command reports success here.
  if (m_started) return {};
  if (m_transfer) {
    m_transfer->SetActive(false);
    m_transfer->CloseStreams();
    m_transfer.reset();
  }
  // A new transfer with an empty output buffer for every attempt, so a retried body never carries
  // bytes from an earlier attempt.
  m_transfer = new CCurlHttp(CommandCurlWorkshop(), CommandHttpMgr());
  m_transfer->SetOutputStream(std::make_unique<OBufferStream>());
  // An input stream is made only for a non-empty POST body; without it SetOptions sets neither
  // POSTFIELDSIZE nor the upload size.
  if (m_method == kMethodPost && !m_body.empty()) m_transfer->SetInputStream(std::make_unique<IBufferStream>(m_body));
  m_formFields = m_commandFields;
  return CHttpBase::Start();
}

bool CHttpCommand::Prepare() {
  // Only address mode pins: the URL list is empty, and the port comes from the name URL, so the
  // Host header and TLS name stay those of the URL.
  if (m_urls.empty() && !m_nameUrl.empty() && !m_addresses.empty()) {
    const std::wstring& address = m_addresses.front();
    LOG_INFO(L"CHttpCommand setip %s %s", GetUrl().c_str(), address.c_str());
    SetIP(L"", address, static_cast<uint16_t>(GetPortFromUrl(m_nameUrl)));
  }
  return CHttpBase::Prepare();
}

bool CHttpCommand::Abort() {
  m_resolver.DestroyThread(kStopResolverMs);
  return CHttpBase::Abort();
}

void CHttpCommand::OnHeader(int32_t status, const ProtoValue& headers) {
  CHttpBase::OnHeader(status, headers);
  m_activityTime = platform::TickCount();
  // Written for every header block, so after a followed redirect the final status is what
  // GetResult sees.
  m_result[L"http"][L"code"] = ProtoValue(static_cast<int64_t>(status));
  if (status < 300 || status > 399) return;
  const ProtoValue& location = headers.get(L"Location");
  const std::wstring target = location.type() == ProtoValue::String ? location.string() : std::wstring();
  // An empty or non-string Location is left to libcurl, whose own redirect rules still apply.
  if (target.empty() || RedirectLocation::IsAllowed(GetUrl(), target)) return;
  LOG_ERRO(L"CHttpCommand::OnHeader 拒绝重定向 location:%s url:%s", target.c_str(), GetUrl().c_str());
  Done(kErrorTypeUser, kUserRedirectRefused);
}

std::string CHttpCommand::ReplyBody() const {
  if (!m_transfer) return std::string();
  // Empty when there is no transfer or its output is not a buffer stream.
  auto* output = dynamic_cast<OBufferStream*>(m_transfer->OutputStream());
  return output ? output->Bytes() : std::string();
}

void CHttpCommand::Done(int32_t et, int32_t ec) {
  // Body, URL and server address are taken before any step aborts, since Abort drops the transfer.
  std::string body = ReplyBody();
  std::wstring url = GetUrl();
  std::wstring ip = m_transfer ? AnsiToWide(m_transfer->ServerAddress()) : std::wstring();
  ResultCode result{et, ec};
  if (et == kErrorTypeCurl) {
    m_result[L"curl"][L"code"] = ProtoValue(static_cast<int64_t>(ec));
    // GetResult checks http before curl, so an HTTP error status recorded by OnHeader wins: a 404
    // followed by a curl error ends as {kErrorTypeHttp, 404}.
    result = GetResult();
    if (result == ResultCode{kErrorTypeCurl, kCurlSslVerification}) LOG_INFO(L"ssl 验证失败:%s", url.c_str());
  }
  switch (NextStep(RetryStateNow(), result)) {
    case RetryStep::kSameUrl:
      RetrySameUrl(result, url);
      return;
    case RetryStep::kNextUrl:
      MoveToNextUrl(result, url, ip);
      return;
    case RetryStep::kNextAddress:
      MoveToNextAddress(result, url);
      return;
    case RetryStep::kResolve:
      if (StartResolution(result)) return;
      // Nothing would ever answer: end with the last error rather than wait forever.
      break;
    case RetryStep::kFinish:
      break;
  }
  Abort();
  if (result.et != 0) LOG_ERRO(L"CHttpCommand::Done() type:%d code:%d  url:%s ", result.et, result.ec, url.c_str());
  Finish(body, result.et, result.ec);
}

RetryState CHttpCommand::RetryStateNow() const {
  RetryState state;
  state.phase = m_phase;
  state.attempts = m_attempts;
  state.retryLimit = m_retryLimit;
  state.urls = m_urls.size();
  state.addresses = m_addresses.size();
  state.hasNameUrl = !m_nameUrl.empty();
  return state;
}

void CHttpCommand::RetrySameUrl(ResultCode result, const std::wstring& url) {
  Abort();
  LOG_ERRO(L"CHttpCommand::Done() 重试.... type:%d code:%d  url:%s ", result.et, result.ec, url.c_str());
  // A retry out of the resolving wait goes back to the URL; a pinned one stays on its address.
  if (m_phase != CommandPhase::kAddressAttempts) m_phase = CommandPhase::kUrlAttempts;
  PauseAndRegisterAgain();
}

void CHttpCommand::MoveToNextUrl(ResultCode result, const std::wstring& url, const std::wstring& ip) {
  Abort();
  m_attempts = 0;
  // After the pop, GetUrl in the log below already names the next URL.
  m_urls.pop_front();
  LOG_INFO(L"CHttpCommand::Done() type:%d code:%d  url:%s ip:%s 连接失败，尝试使用备用地址:%s", result.et, result.ec,
           url.c_str(), ip.c_str(), GetUrl().c_str());
  m_phase = CommandPhase::kUrlAttempts;
  PauseAndRegisterAgain();
}

void CHttpCommand::MoveToNextAddress(ResultCode result, const std::wstring& url) {
  // In address mode the first address is the one just tried.
  if (m_phase == CommandPhase::kAddressAttempts && !m_addresses.empty()) m_addresses.pop_front();
  Abort();
  m_attempts = 0;
  // With the URL list empty, GetUrl falls back to the name URL and Prepare pins the new first
  // address.
  m_urls.clear();
  LOG_INFO(L"CHttpCommand::Done() 重试ip列表.... type:%d code:%d  url:%s", result.et, result.ec, url.c_str());
  m_phase = CommandPhase::kAddressAttempts;
  PauseAndRegisterAgain();
}

bool CHttpCommand::StartResolution(ResultCode result) {
  m_attempts = 0;
  LOG_INFO(L"CHttpDownloadFileFile::Done() 开始重试DNS解析.... type:%d code:%d  url:%s ", result.et, result.ec,
           m_nameUrl.c_str());
  m_waiting = true;
  m_pauseStart = platform::TickCount();
  // Not aborted: the command keeps its registration and its running slot until the answer.
  std::string host = WideToUtf8(GetHostFromUrl(m_nameUrl));
  // The user pointer is cast to CHttpBase* here because OnResolved casts it back from that same
  // type.
  if (!m_resolver.Resolve(host, &CHttpCommand::OnResolved, static_cast<CHttpBase*>(this))) return false;
  m_phase = CommandPhase::kResolving;
  return true;
}

void CHttpCommand::Finish(const std::string& body, int32_t et, int32_t ec) {
  m_phase = CommandPhase::kEnded;
  // Emptied lists and phase kEnded leave the command ready to be sent again.
  m_urls.clear();
  m_addresses.clear();
  m_attempts = 0;
  m_commandFields.clear();
  PostCompletion(body, et, ec);
}

void CHttpCommand::PostCompletion(const std::string& body, int32_t et, int32_t ec) {
  // With no completion nothing is posted; otherwise the completion runs later as a main-thread
  // task, never inside Done.
  if (!m_completion) return;
  CRefPtr<MainThreadTaskBase> task(new CompletionTask(m_completion, m_user, body, et, ec));
  PostMainThreadTask(task);
}

void CHttpCommand::OnResolved(int32_t code, void* user, const std::string& host, const std::string& result) {
  std::wstring wideHost = Utf8ToWide(host);
  std::wstring wideResult = Utf8ToWide(result);
  if (code == 0 && !result.empty()) {
    LOG_INFO(L"cmd_dns_result_callback 解析成功 code:%d, domain:%s, ip_list:%s, id:0x%x", code, wideHost.c_str(),
             wideResult.c_str(), Id(user));
  } else {
    LOG_INFO(L"cmd_dns_result_callback 失败 code:%d, domain:%s ,id:0x%x", code, wideHost.c_str(), Id(user));
  }
  // The command may be gone by now: only its address is compared until it is found registered.
  auto* request = static_cast<CHttpBase*>(user);
  // Only a command still registered is dereferenced; a deleted one is reported and its answer
  // dropped.
  if (!IsCommandRegistered(request)) {
    LOG_ERRO(L"DNS回调失效 找不到相关任务 id:0x%x %s", Id(user), wideHost.c_str());
    return;
  }
  static_cast<CHttpCommand*>(request)->OnDNSResult(wideHost, wideResult);
}

void CHttpCommand::OnDNSResult(const std::wstring& host, const std::wstring& text) {
  Abort();
  // Read before the lists are cleared; Abort leaves m_result untouched, so this is the error that
  // led to the resolution.
  ResultCode last = GetResult();
  std::wstring url = GetUrl();
  m_urls.clear();
  m_addresses.clear();
  if (m_nameUrl.empty()) {
    LOG_INFO(L"CHttpCommand::OnDNSResult() 状态不对，忽略 type:%d code:%d  url:%s ", last.et, last.ec, url.c_str());
    m_phase = CommandPhase::kEnded;
    m_commandFields.clear();
    PostCompletion(std::string(), last.et, last.ec);
    return;
  }
  std::list<std::wstring> entries;
  SplitBySemicolon(text, entries);
  for (const std::wstring& entry : entries) {
    if (entry.size() >= kMinAddressLength) m_addresses.push_back(entry);
  }
  if (!host.empty() && !m_addresses.empty()) {
    m_attempts = 0;
    LOG_INFO(L"CHttpDownloadFile::Done() 重试DNS解析到的ip列表.... type:%d code:%d  url:%s ", last.et, last.ec,
             GetUrl().c_str());
    m_phase = CommandPhase::kAddressAttempts;
    PauseAndRegisterAgain();
    return;
  }
  // No usable address: the completion carries the last attempt's error and an empty body.
  LOG_INFO(L"CHttpCommand::OnDNSResult() 解析DNS失败 type:%d code:%d  url:%s ", last.et, last.ec, url.c_str());
  m_phase = CommandPhase::kEnded;
  m_commandFields.clear();
  PostCompletion(std::string(), last.et, last.ec);
}
