#pragma once
// One file being fetched: what the caller asked for, the gap list (bytes not yet known to be in
// the file), the request list (blocks in flight), the sources, the resume file and the
// statistics record. Created, ticked and destroyed by CDownloadTaskQueue; main thread only.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/FileRange.h"
#include "commonlib/RequestBlock.h"
#include "commonlib/TaskMetaFile.h"
#include "commonlib/TaskStatRecord.h"
#include "commonlib/http/ServerValidators.h"
#include "commonlib/peer/DownloadPeer.h"
#include "commonlib/thread/DataFlushThread.h"
#include "commonlib/thread/RefPtr.h"
#include "platform/Files.h"

class CHttpDownloadPeer;

// (context, expected size, completed size, total speed in bytes per second)
using DownloadProgressCallback = void (*)(int32_t context, int64_t expected, int64_t completed, int32_t speed);
// (context, et, ec)
using DownloadCompletionCallback = void (*)(int32_t context, int et, int ec);

class CDownloadTask {
 public:
  using SourceList = std::list<std::unique_ptr<CDownloadPeer>>;

  // Completion codes.
  static constexpr int kCodeDone = 0;
  static constexpr int kCodeCreateFailed = 6;
  static constexpr int kCodeNoSource = 809;

  static constexpr int kMaxSourcesAtStart = 3;
  static constexpr uint32_t kLowSpeedWindowMs = 20000;
  static constexpr uint32_t kNoSourceLimitMs = 10000;
  static constexpr int kMoveRetries = 10;
  // Starts over for changed content at most this many times in one run, then gives up.
  static constexpr int kMaxContentRestarts = 3;
  // Every save flushes the data file first; finished blocks come far more often than that.
  static constexpr uint32_t kSaveIntervalMs = 1000;

  CDownloadTask(const std::wstring& url, const std::wstring& ipList, const std::wstring& cdnHost,
                int64_t cdnSpeedThreshold, const std::wstring& fullPath, const std::wstring& fullName,
                int64_t expectedSize, const std::string& options);
  virtual ~CDownloadTask();
  CDownloadTask(const CDownloadTask&) = delete;
  CDownloadTask& operator=(const CDownloadTask&) = delete;

  bool StartTask();
  bool StopTask();
  void ResetTask();

  // Scheduling.
  bool OnTimer();
  bool DownloadNextEmptyBlock();
  void OnRangeCompleted(CDownloadPeer* source, int et, int ec);
  // Takes the source into the source list and hands out one block.
  bool AddSource(std::unique_ptr<CDownloadPeer> source);
  bool GetEmptyBlock(RequestBlock& block, bool big);
  bool DescribeSource(CDownloadPeer* source, std::wstring& text);

  // Source events that only produce statistics lines.
  void OnSourceResolved(CDownloadPeer* source);
  void OnSourceIpChanged(CDownloadPeer* source, const std::wstring& oldIp, const std::wstring& newIp);
  void OnSourceRedirected(const std::wstring& logName, const std::wstring& location);
  void OnSourceRetry(CDownloadPeer* source, int et, int ec, int times);

  // Ends the task: report, move, callback, removal from the queue. The task is destroyed on
  // return; the caller must not touch it afterwards.
  void OnTaskCompleted(int code);
  // The same end with a system error (et 1) of the task's own files.
  void OnTaskFailed(uint32_t systemError);

  bool CreateEmptyFile();
  // Flushes the data file and writes the resume file before it returns, except for a finished
  // file; a save in flight is given up first.
  bool SaveMeta();
  // Starts a save when the last one began at least kSaveIntervalMs ago, else leaves it to the tick.
  void SaveMetaSoon();
  bool LoadMeta();
  // A periodic save has started its data flush and not yet written its resume data.
  bool SaveInFlight() const { return m_flusher.InFlight(); }

  int64_t GetCompletedSize() const;
  std::wstring GetKey() const;
  std::wstring GetTempPath() const;
  std::wstring GetMetaPath() const;
  RangeList UnassignedRanges(bool whole) const;
  std::wstring BlockGapText() const;
  // Sum of the average speeds of the HTTP sources.
  int64_t HttpSpeed() const;
  // completed as a whole percentage of the expected size (0 for an empty file).
  int Percent(int64_t completed) const;
  void AddActiveTime(CDownloadPeer* source);

  void SetCallbacks(int64_t context, DownloadProgressCallback progress, DownloadCompletionCallback completion);

  const std::wstring& Url() const { return m_url; }
  const std::wstring& FullName() const { return m_fullName; }
  int64_t ExpectedSize() const { return m_expectedSize; }
  const RangeList& Gaps() const { return m_gaps; }
  const RequestList& Requests() const { return m_requests; }
  const SourceList& Sources() const { return m_sources; }
  bool IsRunning() const { return m_state == kRunning; }
  bool IsCdn() const { return m_isCdn; }
  const CRefPtr<TaskStatRecord>& Record() const { return m_record; }
  const ServerValidators& Validators() const { return m_validators; }

 protected:
  // Builds one HTTP source of this task; tests replace the sources with their own.
  virtual std::unique_ptr<CHttpDownloadPeer> NewHttpSource(const std::wstring& url, bool ipSource);
  // How a save puts the data file on the disk; tests hold a flush in flight with their own.
  void SetDataFlush(CDataFlushThread::FlushFunction flush) { m_dataFlush = std::move(flush); }

 private:
  enum State { kStopped = 0, kRunning = 1 };

  void CreateStartingSources();
  std::unique_ptr<CHttpDownloadPeer> BuildSource(const std::wstring& url, bool ipSource);
  // Marks the run as switched to the CDN and adds the CDN source.
  void SwitchToCdn();
  // Fails the block of a source that makes almost no progress while another source waits.
  void TakeOverSlowBlock(uint32_t now);
  SourceList::iterator FindSource(const CDownloadPeer* source);
  // Removes the source from the list and hands it back to the caller, who destroys it.
  std::unique_ptr<CDownloadPeer> TakeSource(const CDownloadPeer* source);
  void DestroySource(CDownloadPeer* source);
  bool RemoveRequestBlock(int64_t start, int64_t end);
  int64_t ElapsedMs() const;
  bool ApplyResumeData(const ProtoValue& data);
  // A source's server now serves another version: everything fetched so far is dropped and the
  // file is fetched again, with that version recorded; gives up after too many changes.
  void StartOver(CHttpDownloadPeer* source);
  // Puts the bytes written so far into the data file on the disk.
  bool FlushTempFile();
  // The resume data as it stands now.
  ProtoValue ResumeData() const;
  void WriteMeta(ProtoValue data, int64_t completed);
  // Flushes the data file, then writes data as the resume file.
  bool SaveMetaDurably(ProtoValue data);
  // The periodic save: the data file is flushed on the flush thread while the main thread goes
  // on; the resume data of the moment it started is written once the flush is done.
  void SaveMetaInBackground();
  static void OnDataFlushed(void* task, bool flushed, uint32_t error);
  void WriteFlushedSnapshot(bool flushed, uint32_t error);
  void BuildReport();
  void EndTask(int et, int ec);
  // Start checks made before any request; false when they ended the task.
  bool CheckTarget();
  bool TakeTempFile();
  bool CheckFreeSpace();
  // Whether the temporary path still names the file this task holds locked.
  bool HoldsTempFile() const;
  // 0 when the finished temporary file is now at the final path, else the system error.
  uint32_t MoveFinishedFile();

  CRefPtr<TaskStatRecord> m_record;
  int64_t m_context = 0;
  DownloadProgressCallback m_progress = nullptr;
  DownloadCompletionCallback m_completion = nullptr;
  RangeList m_gaps;
  RequestList m_requests;
  SourceList m_sources;
  std::wstring m_url;
  std::vector<std::wstring> m_ipList;
  int m_maxSources = kMaxSourcesAtStart;
  std::wstring m_fullName;
  std::wstring m_directory;
  std::wstring m_fileName;
  std::wstring m_cdnHost;
  int64_t m_cdnSpeedThreshold = 0;
  uint32_t m_lastFastTick = 0;
  bool m_cdnSwitched = false;
  bool m_isCdn = false;
  int64_t m_earlierElapsedMs = 0;
  uint32_t m_runStartTick = 0;
  int64_t m_expectedSize = 0;
  uint32_t m_emptySinceTick = 0;
  // The completed size the resume file was last saved with.
  int64_t m_savedCompleted = -1;
  // When the last save began (m_saved: any save at all), and whether a finished block has changed
  // the resume data since, or a save fell due while one was in flight: the next tick saves it.
  uint32_t m_lastSaveTick = 0;
  bool m_saved = false;
  bool m_metaChanged = false;
  // Bytes per second of all sources over the last tick.
  int64_t m_tickSpeed = 0;
  // The resume data of the save in flight, and its completed size: it claims only bytes written
  // before its flush began.
  ProtoValue m_flushSnapshot;
  int64_t m_flushSnapshotCompleted = 0;
  int m_state = kStopped;
  int64_t m_p2pBytes = 0;
  int m_status = 0;
  CTaskMetaFile m_meta;
  std::string m_options;
  // The temporary file, locked while the task lives: one writer per file across processes.
  platform::File m_tempFile;
  ServerValidators m_validators;
  int m_contentRestarts = 0;
  CDataFlushThread::FlushFunction m_dataFlush = &CDataFlushThread::FlushFileData;
  CDataFlushThread m_flusher;
};
