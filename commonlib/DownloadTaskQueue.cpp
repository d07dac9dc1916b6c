#include "commonlib/DownloadTaskQueue.h"

#include <algorithm>

#include "commonlib/DownloadTask.h"
#include "commonlib/core/ProtoValue.h"
#include "commonlib/logger/Log.h"
#include "commonlib/peer/DAEventCenter.h"
#include "commonlib/peer/DownloadPeer.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/StringUtils.h"

namespace {

std::wstring StringOf(const ProtoValue& value) {
  return value.type() == ProtoValue::String ? value.string() : std::wstring();
}

int IntOf(const ProtoValue& value) {
  return value.type() == ProtoValue::Integer ? static_cast<int>(value.integer()) : 0;
}

}  // namespace

// Tasks still listed at process exit are not stopped: the transports are gone by then.
CDownloadTaskQueue::~CDownloadTaskQueue() = default;

bool CDownloadTaskQueue::AddTask(CDownloadTask* task) {
  if (!task) return false;
  if (FindTask(task->GetKey())) return false;
  LOG_ERRO(L"添加下载任务 url:%s", task->Url().c_str());
  m_tasks.push_back(task);
  return true;
}

bool CDownloadTaskQueue::AddAndStart(std::unique_ptr<CDownloadTask> task) {
  if (!task || !AddTask(task.get())) return false;
  return task.release()->StartTask();
}

CDownloadTask* CDownloadTaskQueue::FindTask(const std::wstring& key) const {
  for (CDownloadTask* task : m_tasks) {
    if (task->GetKey() == key) return task;
  }
  return nullptr;
}

CDownloadTask* CDownloadTaskQueue::FindTaskByFullName(const std::wstring& fullName) const {
  for (CDownloadTask* task : m_tasks) {
    if (task->FullName() == fullName) return task;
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
  const int64_t size = task->ExpectedSize();
  const int percent = size == 0 ? 0 : static_cast<int>(static_cast<double>(completed) * 100 / static_cast<double>(size));
  task->Record()->AddEventLine(L"任务状态", FormatW(L"暂停下载,%d%%,已下载%s,下载速度为%s/秒", percent,
                                                   FormatSize(completed, true).c_str(),
                                                   FormatSize(task->HttpSpeed(), true).c_str()));
  task->StopTask();
  m_tasks.remove(task);
  delete task;
  return true;
}

void CDownloadTaskQueue::OnTimer() {
  for (auto it = m_tasks.begin(); it != m_tasks.end();) {
    CDownloadTask* task = *it;
    if (task->OnTimer()) {
      ++it;
      continue;
    }
    LOG_ERRO(L"下载任务，找不到任何源！！url:%s", task->Url().c_str());
    task->OnTaskCompleted(CDownloadTask::kCodeNoSource);
    it = m_tasks.begin();
  }
}

void CDownloadTaskQueue::RemoveTask(CDownloadTask* task) {
  auto it = std::find(m_tasks.begin(), m_tasks.end(), task);
  if (it == m_tasks.end()) return;
  m_tasks.erase(it);
  delete task;
}

void CDownloadTaskQueue::AddRecord(const CRefPtr<TaskStatRecord>& record) { m_records.push_back(record); }

void CDownloadTaskQueue::RemoveRecord(TaskStatRecord* record) {
  m_records.remove_if([record](const CRefPtr<TaskStatRecord>& held) { return held.get() == record; });
}

void CDownloadTaskQueue::OnEvent(int type, int et, int ec, const ProtoValue* data) {
  if (type < DAE_RANGE_COMPLETED || type > DAE_SOURCE_RETRY || !data) return;
  // Events come only from sources of this process, which their tasks still own while raising them.
  auto* source = reinterpret_cast<CDownloadPeer*>(static_cast<intptr_t>(data->get(L"peer").type() == ProtoValue::Integer
                                                                           ? data->get(L"peer").integer()
                                                                           : 0));
  if (!source) return;
  CDownloadTask* task = FindTaskByFullName(source->m_taskFullName);
  if (!task) {
    LOG_ERRO(L"未找到对应peer %s", source->m_taskFullName.c_str());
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
      task->OnSourceRedirected(StringOf(data->get(L"log_name")), StringOf(data->get(L"location")));
      break;
    case DAE_SOURCE_IP_CHANGED:
      task->OnSourceIpChanged(source, StringOf(data->get(L"old_server_ip")), StringOf(data->get(L"server_ip")));
      break;
    case DAE_SOURCE_RETRY:
      task->OnSourceRetry(source, IntOf(data->get(L"et")), IntOf(data->get(L"ec")), IntOf(data->get(L"times")));
      break;
    default:
      break;
  }
}
