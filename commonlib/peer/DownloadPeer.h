#pragma once
// A download source: fetches one block of a task's file at a time and writes it into the task's
// temporary file. Sources talk back to their task only through download events raised on the
// main thread (CDAEventCenter).

#include <string>

#include "commonlib/RequestBlock.h"
#include "commonlib/peer/SpeedMeter.h"

class CDownloadPeer {
 public:
  CDownloadPeer() = default;
  virtual ~CDownloadPeer() = default;
  CDownloadPeer(const CDownloadPeer&) = delete;
  CDownloadPeer& operator=(const CDownloadPeer&) = delete;

  // Starts fetching [block.start + block.received, block.end]; false when it cannot begin.
  virtual bool StartBlock(RequestBlock* block) = 0;
  // Abandons the current transfer and forgets the block; no completion event follows.
  virtual void Stop() = 0;
  virtual std::wstring GetServerIp() { return std::wstring(); }
  virtual std::wstring GetHost() { return std::wstring(); }
  virtual std::wstring GetAddress() { return std::wstring(); }
  virtual bool IsP2P() = 0;

  std::wstring m_filePath;
  bool m_busy = false;
  std::wstring m_taskFullName;
  SpeedMeter m_meter;
  RequestBlock* m_block = nullptr;  // owned by the task
};
