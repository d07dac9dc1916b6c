#pragma once
// A transfer thread that owns one libcurl multi handle and drives every transfer handed to it.
// The main thread only edits the workshop's lists (AddTransfer, RemoveTransfer); the thread
// turns them into multi-handle changes once per loop iteration and reports each transfer's
// start, end and removal to its listener as posted main-thread tasks.
//
// The thread sleeps in curl_multi_poll: on the transfers' sockets and libcurl's own timers when
// transfers run, up to kIdleWaitMs otherwise; AddTransfer, RemoveTransfer and DestroyThread
// wake it at once.
//
// Lifecycle (main thread): construct, Init, CreateThread ... DestroyThread, UnInit, delete.

#include <cstdint>
#include <list>
#include <mutex>

#include "commonlib/http/CurlBase.h"
#include "commonlib/http/CurlHandles.h"
#include "commonlib/http/SpeedCenter.h"
#include "commonlib/thread/RefPtr.h"
#include "commonlib/thread/SimpleThread.h"

class CCurlWorkshop : public CSimpleThread {
 public:
  // Longest sleep of the thread; bounds how late it sees a stop flag set without a wake-up.
  static constexpr int kIdleWaitMs = 100;

  CCurlWorkshop();
  ~CCurlWorkshop() override;

  // Creates the multi handle if there is none.
  void Init();
  // After the thread ended: takes every running transfer's easy handle out of the multi handle
  // and frees it, frees the multi handle and empties the lists. Posts nothing.
  void UnInit();

  // False when there is no multi handle. The transfer enters the multi handle at the next loop
  // iteration (OnCurlStarted).
  bool AddTransfer(const CRefPtr<CCurlBase>& transfer);
  // False when there is no multi handle. The transfer leaves at the next loop iteration
  // (OnCurlRemoved).
  bool RemoveTransfer(const CRefPtr<CCurlBase>& transfer);

  // Sets the stop flag and wakes the thread before waiting for it.
  bool DestroyThread(uint32_t timeoutMs) override;
  void Run() override;

  CSpeedCenter& SpeedCenter() { return m_speedCenter; }
  bool HasMultiHandle();

 private:
  using TransferList = std::list<CRefPtr<CCurlBase>>;

  int PerformOnce();
  int CollectFinished();
  void ProcessTransferLists();
  // Under the lock: drops the transfer's entry from the running list, else from the pending one.
  void RemoveFromLists(const CRefPtr<CCurlBase>& transfer);
  void TakeOut(const CRefPtr<CCurlBase>& transfer);
  void Wake();

  CURLM* m_multi = nullptr;
  TransferList m_pending;
  TransferList m_running;
  TransferList m_stopping;
  TransferList m_finished;  // transfer thread only
  std::mutex m_lock;        // guards m_multi, m_pending, m_running, m_stopping
  CSpeedCenter m_speedCenter;
};
