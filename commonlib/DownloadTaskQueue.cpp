/*
 * Keeps the running tasks as owned pointers in one list and the statistics records in another.
 * AddTask refuses a null task or a second task with the same key, and AddAndStart starts a task
 * only once the list holds it. OnTimer ticks each task and ends any whose tick returns false; an
 * ending task takes itself out through RemoveTask. OnEvent finds the task by the full name its
 * source carries and forwards the event to that task.
 */
#include "commonlib/DownloadTaskQueue.h"

#include <algorithm>

#include "commonlib/DownloadTask.h"
#include "commonlib/core/ProtoValue.h"
#include "commonlib/logger/Log.h"
#include "commonlib/peer/DownloadEvent.h"
#include "commonlib/peer/DownloadPeer.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/StringUtils.h"

// Tasks still listed at process exit are neither stopped nor destroyed: stopping their sources
// would reach transports that are gone by then.
CDownloadTaskQueue::~CDownloadTaskQueue() {
  for (std::unique_ptr<CDownloadTask>& task : m_tasks) static_cast<void>(task.release());
}

bool CDownloadTaskQueue::AddTask(std::unique_ptr<CDownloadTask> task) {
  if (!task) return false;
  if (FindTask(task->GetKey())) return false;
  LOG_ERRO(L"添加下载任务 url:%s", task->Url().c_str());
  m_tasks.push_back(std::move(task));
  return true;
}

bool CDownloadTaskQueue::AddAndStart(std::unique_ptr<CDownloadTask> task) {
  // The raw pointer is taken before the move, since task is empty afterwards; from then on the
  // list owns the task, and a refused task is destroyed inside AddTask.
  CDownloadTask* added = task.get();
  if (!AddTask(std::move(task))) return false;
  return added->StartTask();
}

CDownloadTaskQueue::TaskList::iterator CDownloadTaskQueue::Find(const CDownloadTask* task) {
  return std::find_if(m_tasks.begin(), m_tasks.end(),
                      [task](const std::unique_ptr<CDownloadTask>& held) { return held.get() == task; });
}

CDownloadTask* CDownloadTaskQueue::FindTask(const std::wstring& key) const {
  for (const auto& task : m_tasks) {
    if (task->GetKey() == key) return task.get();
  }
  return nullptr;
}

CDownloadTask* CDownloadTaskQueue::FindTaskByFullName(const std::wstring& fullName) const {
  for (const auto& task : m_tasks) {
    if (task->FullName() == fullName) return task.get();
  }
  return nullptr;
}

bool CDownloadTaskQueue::CancelDownloadFile(const std::wstring& key) {
  CDownloadTask* task = FindTask(key);
  if (!task) {
    LOG_ERRO(L"CancelDownloadFile 未找到对应task %s", key.c_str());
    return false;
  }
  const int64_t completed = task->GetCompletedSize();
  // The pause line is written while the task still exists, from its completed size, whole
  // percentage and summed HTTP speed.
  task->Record()->AddEventLine(L"任务状态", FormatW(L"暂停下载,%d%%,已下载%s,下载速度为%s/秒", task->Percent(completed),
                                                   FormatSize(completed, true).c_str(),
                                                   FormatSize(task->HttpSpeed(), true).c_str()));
  // The task is stopped before the erase below destroys it.
  task->StopTask();
  m_tasks.erase(Find(task));
  return true;
}

void CDownloadTaskQueue::OnTimer() {
  for (auto it = m_tasks.begin(); it != m_tasks.end();) {
    CDownloadTask* task = it->get();
    // A true tick keeps the task; false ends it with kCodeNoSource.
    if (task->OnTimer()) {
      ++it;
      continue;
    }
    LOG_ERRO(L"下载任务，找不到任何源！！url:%s", task->Url().c_str());
    task->OnTaskCompleted(CDownloadTask::kCodeNoSource);
    // OnTaskCompleted destroys the task and erases it from m_tasks, so the iterator is no longer
    // valid and the walk starts again from the front.
    it = m_tasks.begin();
  }
}

void CDownloadTaskQueue::RemoveTask(CDownloadTask* task) {
  auto it = Find(task);
  // A task that is not in the list is ignored.
  if (it != m_tasks.end()) m_tasks.erase(it);
}

void CDownloadTaskQueue::AddRecord(const CRefPtr<TaskStatRecord>& record) { m_records.push_back(record); }

void CDownloadTaskQueue::RemoveRecord(TaskStatRecord* record) {
  m_records.remove_if([record](const CRefPtr<TaskStatRecord>& held) { return held.get() == record; });
}

void CDownloadTaskQueue::OnEvent(int type, int et, int ec, const ProtoValue* data) {
  // Non-download events and events without a payload are dropped before decoding.
  if (!DownloadEvent::IsDownloadEvent(type) || !data) return;
  const DownloadEvent event = DownloadEvent::FromValue(type, *data);
  // Events come only from sources of this process, which their tasks still own while raising them.
  CDownloadPeer* source = event.peer;
  if (!source) return;
  // A source is tied to its task only through the full name it carries; an event for a task that
  // is no longer listed is logged and dropped.
  CDownloadTask* task = FindTaskByFullName(source->TaskFullName());
  if (!task) {
    LOG_ERRO(L"未找到对应peer %s", source->TaskFullName().c_str());
    return;
  }
  switch (type) {
    case DAE_RANGE_COMPLETED:
      task->OnRangeCompleted(source, et, ec);
      break;
    case DAE_SOURCE_RESOLVED:
      task->OnSourceResolved(source);
      break;
    case DAE_SOURCE_REDIRECTED:
      task->OnSourceRedirected(event.logName, event.location);
      break;
    case DAE_SOURCE_IP_CHANGED:
      task->OnSourceIpChanged(source, event.oldServerIp, event.serverIp);
      break;
    case DAE_SOURCE_RETRY:
      task->OnSourceRetry(source, event.retryEt, event.retryEc, event.retryTimes);
      break;
    // Other download event types need no task handling.
    default:
      break;
  }
}
