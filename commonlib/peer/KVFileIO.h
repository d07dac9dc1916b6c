#pragma once
// The stream through which a source writes one block into the task's temporary file at the
// block's own offset. Several of them write disjoint ranges of the same file at once, each
// through its own handle. Used on the transfer thread; the main thread reads the counters only
// after the transfer has ended.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "commonlib/core/FileEx.h"
#include "commonlib/core/OBaseStream.h"

class CKVDownloadFileIO : public OBaseStream {
 public:
  // Read and write, shared for both, not inherited, open or create without truncation.
  static constexpr uint32_t kFileMode = 0xB0C2;
  // What a block's stream opens with: the same, but the file must exist. The task made it and
  // holds it; one that vanished must fail the block, not come back empty under the same name.
  static constexpr uint32_t kWriteMode = kFileMode & ~CFileEx::kCreate;
  static constexpr int32_t kNotOpenCode = 2001;
  // A body that does not fit its block (longer than asked, or sent for another range).
  static constexpr int32_t kBodyMismatchCode = 2009;
  static constexpr int64_t kNoLimit = -1;

  CKVDownloadFileIO() = default;
  ~CKVDownloadFileIO() override;

  bool open(const std::wstring& path, int64_t offset);
  // Bounds the stream to limit bytes (the rest of its block): a body never spills into the
  // neighbouring block, which another source may already have completed.
  void SetLimit(int64_t limit) { m_limit = limit; }

  // length when written, -1 on error (the error pair says why).
  int Write(const void* data, int count) override;
  // Closes the file and resets the error pair.
  void Close() override;
  // Called when the server ignored the range: the body belongs to other offsets, so every
  // later byte is refused instead of being written at this block's offset.
  void Finish() override;

  int64_t Written() const { return m_written.load(std::memory_order_acquire); }
  // A write was refused because the body ran past the limit or was not meant for this block.
  bool Mismatched() const { return m_mismatch.load(std::memory_order_acquire); }

 private:
  std::wstring m_path;
  // The main thread closes the stream when it abandons a transfer while the transfer thread may
  // still be writing: the lock keeps a write from landing on a descriptor that was closed and
  // reused for another file.
  std::mutex m_lock;
  CFileEx m_file;
  int64_t m_limit = kNoLimit;
  std::atomic<int64_t> m_written{0};
  std::atomic<bool> m_refuse{false};
  std::atomic<bool> m_mismatch{false};
};
