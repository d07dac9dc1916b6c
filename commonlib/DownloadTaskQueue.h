#pragma once
// The owner of every running download task: adds and cancels tasks, ticks them once a second,
// routes source events to the task that owns the source, and keeps each task's statistics record
// until it has been reported. Main thread only.

#include <list>
#include <memory>
#include <string>

#include "commonlib/DownloadTask.h"
#include "commonlib/TaskStatRecord.h"
#include "commonlib/logger/CSingleton.h"
#include "commonlib/peer/DAEventListener.h"
#include "commonlib/thread/RefPtr.h"

class CDownloadTaskQueue : public DAEventListener, public CSingleton<CDownloadTaskQueue> {
 public:
  using TaskList = std::list<std::unique_ptr<CDownloadTask>>;

  CDownloadTaskQueue() = default;
  ~CDownloadTaskQueue() override;

  // Takes the task when it is accepted (no task with the same key is running); a refused task
  // is destroyed.
  bool AddTask(std::unique_ptr<CDownloadTask> task);
  CDownloadTask* FindTask(const std::wstring& key) const;
  CDownloadTask* FindTaskByFullName(const std::wstring& fullName) const;
  bool CancelDownloadFile(const std::wstring& key);
  void OnTimer();
  void OnEvent(int type, int et, int ec, const ProtoValue* data) override;

  // Steps of the download entry point after construction: add, then start. A refused task is
  // destroyed unstarted.
  bool AddAndStart(std::unique_ptr<CDownloadTask> task);

  // Removes the task from the list and destroys it (the end of OnTaskCompleted).
  void RemoveTask(CDownloadTask* task);
  void AddRecord(const CRefPtr<TaskStatRecord>& record);
  void RemoveRecord(TaskStatRecord* record);

  const TaskList& Tasks() const { return m_tasks; }
  size_t RecordCount() const { return m_records.size(); }

 private:
  TaskList::iterator Find(const CDownloadTask* task);

  TaskList m_tasks;
  std::list<CRefPtr<TaskStatRecord>> m_records;
};
