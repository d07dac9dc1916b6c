/*
 * Keeps the ordered list of one transport's requests and a count of the ones it started, and turns
 * each transfer callback into a call on the request holding that transfer. AddRequest registers a
 * request and schedules. Schedule walks the list front first and starts requests until m_running
 * reaches m_limit. RemoveRequest frees a slot and schedules again. A request counts as running
 * exactly while its m_scheduled flag is set, so the counter and the flags must change together.
 * CheckTimeouts and WakeWaitingRequests are the timer-driven entries, and ClearRequests detaches
 * every request at transport stop.
 */
#include "commonlib/http/HttpMgr.h"

#include <algorithm>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/HttpBase.h"
#include "commonlib/logger/Log.h"
#include "platform/Clock.h"

CHttpMgr::CHttpMgr(int32_t limit) : m_limit(limit) {}

CHttpMgr::~CHttpMgr() { m_requests.clear(); }

// Linear search. A request with no transfer is skipped, so a notification that arrives after the
// request dropped its transfer reaches nobody.
CHttpBase* CHttpMgr::FindRequest(const CRefPtr<CCurlBase>& transfer) const {
  for (CHttpBase* request : m_requests) {
    if (request->m_transfer && static_cast<CCurlBase*>(request->m_transfer.get()) == transfer.get()) {
      return request;
    }
  }
  return nullptr;
}

void CHttpMgr::OnCurlDone(const CRefPtr<CCurlBase>& transfer, int32_t code) {
  if (CHttpBase* request = FindRequest(transfer)) request->Done(kErrorTypeCurl, code);
}

void CHttpMgr::OnCurlRecvProgress(const CRefPtr<CCurlBase>& transfer, uint32_t bytes) {
  // Receive and send progress both go to the same OnProgress, widened from uint32_t.
  if (CHttpBase* request = FindRequest(transfer)) request->OnProgress(static_cast<int64_t>(bytes));
}

void CHttpMgr::OnCurlSendProgress(const CRefPtr<CCurlBase>& transfer, uint32_t bytes) {
  if (CHttpBase* request = FindRequest(transfer)) request->OnProgress(static_cast<int64_t>(bytes));
}

void CHttpMgr::OnCurlHeader(const CRefPtr<CCurlBase>& transfer, int32_t status,
                            const ProtoValue& headers) {
  if (CHttpBase* request = FindRequest(transfer)) request->OnHeader(status, headers);
}

void CHttpMgr::OnCurlRemoved(const CRefPtr<CCurlBase>& transfer, int32_t value) {
  if (CHttpBase* request = FindRequest(transfer)) request->OnRemoved();
}

void CHttpMgr::OnCurlStarted(const CRefPtr<CCurlBase>& transfer, int32_t value) {
  if (CHttpBase* request = FindRequest(transfer)) request->OnStarted();
}

bool CHttpMgr::IsRegistered(const CHttpBase* request) const {
  return std::find(m_requests.begin(), m_requests.end(), request) != m_requests.end();
}

void CHttpMgr::AddRequest(CHttpBase* request) {
  // A duplicate only logs. Its manager and waiting state stay as they are.
  if (IsRegistered(request)) {
    LOG_INFO(L"http请求重复添加 url:%s", request->GetUrl().c_str());
    return;
  }
  m_requests.push_back(request);
  request->m_manager = this;
  // A waiting request is not started here. WakeWaitingRequests schedules it once its wait is over.
  if (!request->m_waiting) Schedule();
}

bool CHttpMgr::RemoveRequest(CHttpBase* request) {
  // Read before the flag is cleared. Only a request that held a slot gives one back.
  bool wasScheduled = request->m_scheduled;
  m_requests.erase(std::remove(m_requests.begin(), m_requests.end(), request), m_requests.end());
  request->m_scheduled = false;
  if (wasScheduled) {
    --m_running;
    Schedule();
  }
  return true;
}

void CHttpMgr::Schedule() {
  int32_t total = static_cast<int32_t>(m_requests.size());
  // Repairs a counter that is out of range by recounting the m_scheduled flags. For example, with
  // m_limit 10 and m_running 11, the flags are counted again.
  if (m_running > m_limit || m_running > total) {
    LOG_INFO(L"CHttpMgr::Schedule() 正在运行的任务数计算出错，重新计算中 running:%d max:%d total:%d",
             m_running, m_limit, total);
    m_running = static_cast<int32_t>(
        std::count_if(m_requests.begin(), m_requests.end(), [](CHttpBase* r) { return r->m_scheduled; }));
  }
  LOG_INFO(L"CHttpMgr::Schedule() 调度任务 running:%d max:%d total:%d", m_running, m_limit, total);
  if (m_running >= m_limit) {
    LOG_INFO(L"CHttpMgr::Schedule() 任务数超标 running:%d max:%d total:%d", m_running, m_limit, total);
    return;
  }
  // A true result means a failed start ended a request and may have changed the list, so the walk
  // restarts from the front.
  while (ScheduleWalk()) {
    LOG_INFO(L"CHttpMgr::Schedule 有调度任务开始失败，重新调度");
  }
}

bool CHttpMgr::ScheduleWalk() {
  // Index-based: a request's Start or Done may add or remove requests.
  for (size_t i = 0; i < m_requests.size(); ++i) {
    // Checked on each pass because every successful start takes a slot.
    if (m_running >= m_limit) return false;
    CHttpBase* request = m_requests[i];
    if (request->m_scheduled || request->m_started || request->m_waiting) continue;
    ResultCode result = request->Start();
    if (result.ec == 0) {
      request->m_scheduled = true;
      ++m_running;
      continue;
    }
    // A block that is already complete is ended as a success, (0, 0), instead of as an error.
    if (result.ec == kUserBlockComplete) {
      request->Done(kErrorTypeOk, 0);
    } else {
      request->Done(result.et, result.ec);
    }
    return true;
  }
  return false;
}

void CHttpMgr::CheckTimeouts() {
  // Walks a copy because Done may add or remove requests in m_requests.
  std::vector<CHttpBase*> copy = m_requests;
  for (CHttpBase* request : copy) {
    // A Done earlier in this walk may have unregistered (and freed) a later request.
    if (!IsRegistered(request)) continue;
    // A zero timeout turns the check off. A zero activity time means the request is not being
    // timed.
    if (request->m_timeout == 0 || request->m_activityTime == 0) continue;
    // Example: activity at 1000 and timeout 3000 fire at tick 4001 (3001 > 3000) but not at 4000.
    if (platform::TickCount() - request->m_activityTime <= request->m_timeout) continue;
    // Cleared before Done, which may end (and delete) the request.
    request->m_activityTime = 0;
    request->Done(kErrorTypeUser, kUserTimeout);
  }
}

void CHttpMgr::WakeWaitingRequests() {
  bool woken = false;
  for (CHttpBase* request : m_requests) {
    if (!request->m_waiting || !request->IsWaitOver()) continue;
    request->m_waiting = false;
    woken = true;
  }
  // Schedules once, after all wakes, rather than once per woken request.
  if (woken) Schedule();
}

void CHttpMgr::ClearRequests() {
  // Requests are not deleted. They only lose both back-pointers.
  for (CHttpBase* request : m_requests) {
    request->m_manager = nullptr;
    request->m_workshop = nullptr;
  }
  m_requests.clear();
  m_running = 0;
}
