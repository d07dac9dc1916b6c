#pragma once
// A download source: fetches one block of a task's file at a time and writes it into the task's
// temporary file. Sources talk back to their task only through download events raised on the
// main thread (DownloadEvent). The source alone moves its phase; the task reads it.

#include <cstdint>
#include <string>

#include "commonlib/RequestBlock.h"
#include "commonlib/peer/SpeedMeter.h"
#include "platform/Clock.h"

// Idle: free for the next block. Fetching: works on a block. RetryPause: keeps its block and
// waits to ask again. A source is busy in every phase but Idle.
enum class PeerPhase { kIdle, kFetching, kRetryPause };

class CDownloadPeer {
 public:
  explicit CDownloadPeer(const std::wstring& filePath) : m_filePath(filePath) {}
  virtual ~CDownloadPeer() = default;
  CDownloadPeer(const CDownloadPeer&) = delete;
  CDownloadPeer& operator=(const CDownloadPeer&) = delete;

  // Starts fetching [block.start + block.received, block.end]; false when it cannot begin.
  virtual bool StartBlock(RequestBlock* block) = 0;
  // Abandons the current transfer and forgets the block; no completion event follows. The phase
  // stays as it was: the task destroys a source it stops while busy.
  virtual void Stop() = 0;
  virtual std::wstring GetServerIp() { return std::wstring(); }
  virtual std::wstring GetHost() { return std::wstring(); }
  virtual std::wstring GetAddress() { return std::wstring(); }
  virtual bool IsP2P() = 0;

  // The task's temporary file, which the source opens and writes itself.
  const std::wstring& FilePath() const { return m_filePath; }
  PeerPhase Phase() const { return m_phase; }
  bool IsBusy() const { return m_phase != PeerPhase::kIdle; }
  // The owning task's full_name; the task sets it right after building the source.
  const std::wstring& TaskFullName() const { return m_taskFullName; }
  void SetTaskFullName(const std::wstring& fullName) { m_taskFullName = fullName; }
  // The block the source works on, owned by the task; null when none.
  RequestBlock* Block() const { return m_block; }
  // The task has freed the source's finished block.
  void ForgetBlock() { m_block = nullptr; }

  // Takes the once-a-second speed sample (bytes per second, averaged).
  uint32_t SampleSpeed() { return m_meter.Sample(); }
  uint32_t AverageSpeed() const { return m_meter.AverageSpeed(); }
  // Milliseconds since the source was handed its current block.
  uint32_t BlockHeldMs(uint32_t now) const { return m_block ? now - m_blockTick : 0; }
  // Bytes per second of the last block the source completed; 0 before the first.
  uint32_t LastBlockSpeed() const { return m_lastBlockSpeed; }
  // The task has taken the source's current block of bytes as complete.
  void NoteBlockCompleted(int64_t bytes, uint32_t now) {
    const uint32_t took = now - m_blockTick;
    m_lastBlockSpeed = static_cast<uint32_t>(bytes * 1000 / (took == 0 ? 1 : took));
  }

 protected:
  void SetPhase(PeerPhase phase) { m_phase = phase; }
  void SetBlock(RequestBlock* block) {
    if (block) m_blockTick = platform::TickCount();
    m_block = block;
  }
  // Bytes the source has written since the last speed sample.
  void CountBytes(uint32_t count) { m_meter.AddBytes(count); }

 private:
  std::wstring m_filePath;
  PeerPhase m_phase = PeerPhase::kIdle;
  std::wstring m_taskFullName;
  SpeedMeter m_meter;
  RequestBlock* m_block = nullptr;
  uint32_t m_blockTick = 0;
  uint32_t m_lastBlockSpeed = 0;
};
