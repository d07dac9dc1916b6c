/*
 * Runs libcurl's multi interface on the workshop's own thread. The main thread only edits the
 * pending and stopping lists under m_lock and wakes the poll. Each loop iteration first retires
 * stopping and inactive transfers and adds pending ones to the multi handle, then polls and
 * performs, then matches finished messages to running transfers by easy handle. Easy handles are
 * removed from the multi handle and freed on this thread.
 */
#include "commonlib/http/CurlWorkshop.h"

#include <curl/curl.h>

#include <cstdint>

#include "commonlib/logger/Log.h"

namespace {

// Used only in log lines: the handle's address cut to an unsigned.
unsigned HandleValue(const void* handle) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle));
}

// Transfers are told apart by their easy handle; an empty reference never matches.
bool SameEasyHandle(const CRefPtr<CCurlBase>& entry, CURL* easy) {
  return entry && entry->EasyHandle() == easy;
}

template <class List, class Item>
bool Contains(const List& list, const Item& item) {
  for (const auto& entry : list) {
    if (entry == item) return true;
  }
  return false;
}

}  // namespace

CCurlWorkshop::CCurlWorkshop() = default;

CCurlWorkshop::~CCurlWorkshop() {
  // The thread has ended (DestroyThread) before the owner deletes the workshop.
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_multi) {
    curl_multi_cleanup(m_multi);
    m_multi = nullptr;
  }
  m_pending.clear();
  m_running.clear();
  m_stopping.clear();
  m_finished.clear();
}

void CCurlWorkshop::Init() {
  std::lock_guard<std::mutex> lock(m_lock);
  // A second Init keeps the existing multi handle.
  if (m_multi) return;
  m_multi = curl_multi_init();
  LOG_INFO(L"CCurlWorkshop::Init() %x", HandleValue(m_multi));
}

void CCurlWorkshop::UnInit() {
  std::lock_guard<std::mutex> lock(m_lock);
  LOG_INFO(L"CCurlWorkshop::UnInit() %x", HandleValue(m_multi));
  if (m_multi) {
    // Only running transfers were added to the multi handle; entries of the other lists are only
    // dropped from them.
    for (auto& transfer : m_running) {
      CURL* easy = transfer->EasyHandle();
      if (!easy) continue;
      curl_multi_remove_handle(m_multi, easy);
      transfer->FreeEasyHandle();
    }
    curl_multi_cleanup(m_multi);
    m_multi = nullptr;
  }
  m_stopping.clear();
  m_pending.clear();
  m_running.clear();
  m_finished.clear();
}

bool CCurlWorkshop::HasMultiHandle() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_multi != nullptr;
}

bool CCurlWorkshop::AddTransfer(const CRefPtr<CCurlBase>& transfer) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_multi) return false;
  m_pending.push_back(transfer);
  // Cancels a removal queued before this add, so the next iteration starts the transfer instead of
  // removing it.
  m_stopping.remove(transfer);
  curl_multi_wakeup(m_multi);
  return true;
}

bool CCurlWorkshop::RemoveTransfer(const CRefPtr<CCurlBase>& transfer) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_multi) return false;
  m_stopping.push_back(transfer);
  curl_multi_wakeup(m_multi);
  return true;
}

void CCurlWorkshop::Wake() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_multi) curl_multi_wakeup(m_multi);
}

bool CCurlWorkshop::DestroyThread(uint32_t timeoutMs) {
  if (IsRunning()) {
    // Wakes the poll so the loop sees the flag at once rather than after up to kIdleWaitMs.
    m_stop.store(true);
    Wake();
  }
  return CSimpleThread::DestroyThread(timeoutMs);
}

void CCurlWorkshop::Run() {
  while (!StopRequested()) {
    PerformOnce();
    CollectFinished();
  }
}

int CCurlWorkshop::PerformOnce() {
  if (StopRequested()) return 0;
  // List changes made since the last iteration are applied before sleeping, so a newly added
  // transfer takes part in this poll.
  ProcessTransferLists();
  // The multi handle is created before the thread starts and freed after it ended.
  int ready = 0;
  // Returns on socket activity, a libcurl timer, a curl_multi_wakeup from another thread, or after
  // kIdleWaitMs; a failed poll skips perform for this iteration.
  CURLMcode waited = curl_multi_poll(m_multi, nullptr, 0, kIdleWaitMs, &ready);
  if (waited != CURLM_OK) return 0;
  int anyRunning = 0;
  int running = 0;
  CURLMcode result;
  // Repeats while libcurl asks to be called again; the result is 1 when any pass still had
  // transfers running.
  do {
    result = curl_multi_perform(m_multi, &running);
    if (running > 0) anyRunning = 1;
  } while (result == CURLM_CALL_MULTI_PERFORM);
  return anyRunning;
}

int CCurlWorkshop::CollectFinished() {
  if (StopRequested()) return 0;
  int count = 0;
  while (!StopRequested()) {
    int left = 0;
    CURLMsg* message = curl_multi_info_read(m_multi, &left);
    if (!message) break;
    if (message->msg != CURLMSG_DONE) continue;
    ++count;
    CURL* easy = message->easy_handle;
    CURLcode code = message->data.result;
    CRefPtr<CCurlBase> transfer;
    // A finished handle that is not among the running transfers gets no notification.
    for (auto& entry : m_running) {
      if (SameEasyHandle(entry, easy)) {
        transfer = entry;
        break;
      }
    }
    if (!transfer) continue;
    // The end is posted first; TakeOut then finds the list entry by easy handle, and only
    // afterwards removes and frees that handle.
    transfer->PostDone(static_cast<int32_t>(code));
    TakeOut(transfer);
  }
  return count;
}

void CCurlWorkshop::TakeOut(const CRefPtr<CCurlBase>& transfer) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    RemoveFromLists(transfer);
  }
  CURL* easy = transfer->EasyHandle();
  if (!easy) return;
  curl_multi_remove_handle(m_multi, easy);
  transfer->FreeEasyHandle();
}

void CCurlWorkshop::RemoveFromLists(const CRefPtr<CCurlBase>& transfer) {
  // A transfer whose easy handle is already gone cannot be matched and stays where it is; at most
  // one entry is dropped, running list first.
  CURL* easy = transfer->EasyHandle();
  if (!easy) return;
  for (auto it = m_running.begin(); it != m_running.end(); ++it) {
    if (SameEasyHandle(*it, easy)) {
      m_running.erase(it);
      return;
    }
  }
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    if (SameEasyHandle(*it, easy)) {
      m_pending.erase(it);
      return;
    }
  }
}

void CCurlWorkshop::ProcessTransferLists() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // An abandoned transfer is usually in the stopping list already (RemoveTransfer): once is
    // enough, or its removal would be reported twice.
    for (TransferList* list : {&m_pending, &m_running}) {
      for (auto& transfer : *list) {
        if (!transfer->IsActive() && !Contains(m_stopping, transfer)) m_stopping.push_back(transfer);
      }
    }
    // Stopping comes before pending: a transfer added and then removed before this iteration is
    // taken out of pending here, so it never enters the multi handle and gets only OnCurlRemoved.
    for (size_t n = m_stopping.size(); n > 0; --n) {
      CRefPtr<CCurlBase> transfer = m_stopping.front();
      m_finished.push_back(transfer);
      RemoveFromLists(transfer);
      transfer->PostRemoved();
      m_stopping.pop_front();
    }
    // Each pending transfer is popped once: added, it joins the running list after OnCurlStarted
    // is posted; refused or without a handle, it is in no list afterwards.
    for (size_t n = m_pending.size(); n > 0; --n) {
      CRefPtr<CCurlBase> transfer = m_pending.front();
      m_pending.pop_front();
      CURL* easy = transfer->EasyHandle();
      CURLMcode added = easy ? curl_multi_add_handle(m_multi, easy) : CURLM_BAD_EASY_HANDLE;
      if (added == CURLM_OK) {
        transfer->PostStarted();
        m_running.push_back(transfer);
        continue;
      }
      // Refused: end it as failed rather than leave its request waiting without a time-out.
      LOG_ERRO(L"CCurlWorkshop::ProcessTransferLists add refused:%d", static_cast<int>(added));
      transfer->PostDone(CURLE_FAILED_INIT);
    }
  }
  // Outside the lock, the stopped transfers' easy handles leave the multi handle and are freed.
  for (auto& transfer : m_finished) {
    CURL* easy = transfer->EasyHandle();
    if (!easy) continue;
    curl_multi_remove_handle(m_multi, easy);
    transfer->FreeEasyHandle();
  }
  m_finished.clear();
}
