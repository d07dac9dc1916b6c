#pragma once
// The request queue of one transport: runs at most `limit` requests at once, in registration
// order, and routes each transfer notification to the request that currently holds the
// transfer (notifications for transfers no registered request holds are dropped). A 500 ms
// main-thread timer drives CheckTimeouts (every second tick) and WakeWaitingRequests (every
// tick). Main thread only.

#include <cstdint>
#include <vector>

#include "commonlib/http/CurlListener.h"

class CHttpBase;

class CHttpMgr : public CurlListener {
 public:
  static constexpr int32_t kDefaultLimit = 10;

  explicit CHttpMgr(int32_t limit = kDefaultLimit);
  // Empties the list; the requests themselves are not deleted.
  ~CHttpMgr() override;

  void OnCurlDone(const CRefPtr<CCurlBase>& transfer, int32_t code) override;
  void OnCurlRecvProgress(const CRefPtr<CCurlBase>& transfer, uint32_t bytes) override;
  void OnCurlSendProgress(const CRefPtr<CCurlBase>& transfer, uint32_t bytes) override;
  void OnCurlHeader(const CRefPtr<CCurlBase>& transfer, int32_t status,
                    const ProtoValue& headers) override;
  void OnCurlRemoved(const CRefPtr<CCurlBase>& transfer, int32_t value) override;
  void OnCurlStarted(const CRefPtr<CCurlBase>& transfer, int32_t value) override;

  // Registers the request (it now belongs to this manager) and schedules unless it waits.
  virtual void AddRequest(CHttpBase* request);
  // Unregisters it; frees its running slot. Always true.
  virtual bool RemoveRequest(CHttpBase* request);

  // Starts ready requests, front first, while fewer than the limit run.
  void Schedule();
  // Fails running requests silent longer than their time-out with Done(3, 3002).
  void CheckTimeouts();
  // Ends the retry pause of waiting requests whose pause is over, then schedules.
  void WakeWaitingRequests();
  // At transport stop: every request forgets this manager and its workshop; the list empties.
  void ClearRequests();

  bool IsRegistered(const CHttpBase* request) const;
  int32_t Limit() const { return m_limit; }
  int32_t RunningCount() const { return m_running; }
  size_t RequestCount() const { return m_requests.size(); }

 private:
  // The first registered request whose current transfer is this one, or null.
  CHttpBase* FindRequest(const CRefPtr<CCurlBase>& transfer) const;
  // One walk of Schedule; true when a start failed (the walk must restart).
  bool ScheduleWalk();

  std::vector<CHttpBase*> m_requests;
  int32_t m_limit;
  int32_t m_running = 0;
};
