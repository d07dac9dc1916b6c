#pragma once
// The statistics record of one download task: time-stamped event lines, bytes and active time
// per source address, network-analysis entries carried over from resume files, and the report
// value that goes to the statistics upload when the task ends. Main thread only; counted because
// the task and the queue's record list both hold it.

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/thread/RefThreadSafeBase.h"

class CDownloadTask;

class TaskStatRecord : public CRefThreadSafeBase<TaskStatRecord> {
 public:
  struct NetworkEntry {
    uint32_t time = 0;  // seconds since 1970
    std::wstring domain;
    std::wstring ping;
    std::wstring traceroot;
    std::wstring nslookup;
  };

  // The figures of the task that the report carries.
  struct TaskFigures {
    int64_t size = 0;
    int64_t downloadSize = 0;
    int64_t elapsedMs = 0;
    int status = 0;
    bool isCdn = false;
  };

  TaskStatRecord();
  virtual ~TaskStatRecord();

  // Appends "[time] [kind] message" with the local time of now.
  void AddEventLine(const std::wstring& kind, const std::wstring& message);
  // Per-address counters; an empty address counts nothing.
  void AddBytes(const std::wstring& address, int64_t count);
  void AddActiveTime(const std::wstring& address, int64_t ms);

  // The record's content as kept in the resume file: "tl", "nt", "ws", "it", each only when not
  // empty.
  ProtoValue Content() const;
  // Takes the record's content from a resume file. The file is outside input: parts of the wrong
  // type are skipped, never trusted.
  void Restore(const ProtoValue& content);

  // Writes "size", "download_size", "time_comsuming", "avg_speed", "status" and "is_cdn".
  void SetTaskFigures(const TaskFigures& figures);
  // Replaces "log" with the three lists of the report and returns the report value.
  const ProtoValue& BuildReport();

  ProtoValue& ReportValue() { return m_report; }
  const std::list<std::wstring>& EventLines() const { return m_lines; }
  const std::map<std::wstring, int64_t, ProtoValue::KeyLess>& BytesPerSource() const { return m_bytes; }
  const std::map<std::wstring, int64_t, ProtoValue::KeyLess>& ActiveTimePerSource() const { return m_activeMs; }

  // The final file was already complete at the start: nothing is uploaded.
  bool IsFilePresent() const { return m_filePresent; }
  void SetFilePresent() { m_filePresent = true; }
  // The task has ended; only then is the report built.
  bool IsDone() const { return m_done; }
  void SetDone() { m_done = true; }
  // The task the record belongs to, from its construction until its figures are in the report
  // (or it is destroyed unreported); not owned.
  bool IsAttachedTo(const CDownloadTask* task) const { return m_task != nullptr && m_task == task; }
  void AttachTask(const CDownloadTask* task) { m_task = task; }
  void DetachTask() { m_task = nullptr; }

 private:
  ProtoValue SpeedLines() const;
  ProtoValue NetworkLines() const;

  std::list<std::wstring> m_lines;
  std::list<NetworkEntry> m_network;
  std::map<std::wstring, int64_t, ProtoValue::KeyLess> m_bytes;
  std::map<std::wstring, int64_t, ProtoValue::KeyLess> m_activeMs;
  bool m_filePresent = false;
  bool m_done = false;
  ProtoValue m_report;
  const CDownloadTask* m_task = nullptr;
};
