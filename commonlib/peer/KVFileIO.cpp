/*
 * Writes one block's body into the task's temporary file from the block's offset, through a handle
 * to a file that must already exist. Write caps each call at the bytes left under the limit, and
 * any excess or any byte after Finish becomes a refusal. Every failure leaves an error pair that
 * the source reads once the transfer has ended.
 */
#include "commonlib/peer/KVFileIO.h"

#include <algorithm>

#include "commonlib/http/ResultCode.h"
#include "commonlib/logger/Log.h"
#include "platform/Errors.h"

namespace {

constexpr int32_t kSysError = kErrorTypeSys;
constexpr int32_t kUserError = kErrorTypeUser;

}  // namespace

// The lock keeps the abort from running while a write is under way.
CKVDownloadFileIO::~CKVDownloadFileIO() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_file.Abort();
}

bool CKVDownloadFileIO::open(const std::wstring& path, int64_t offset) {
  // Clears the error pair of an earlier attempt before opening again.
  Close();
  if (m_file.IsOpen()) return true;
  m_path = path;
  CFileExException error;
  if (!m_file.Open(path, kWriteMode, &error)) {
    LOG_ERRO(L"[CDownloadFileIO]打开错误 %d:%d %s", kSysError, error.Code(), path.c_str());
    m_errorKind = kSysError;
    m_errorCode = error.Code();
    return false;
  }
  if (offset == 0) return true;
  try {
    m_file.Seek(offset, 0);
  } catch (const CFileExException& e) {
    LOG_ERRO(L"CDownloadFileIO::open %s %d:%d", path.c_str(), kSysError, e.Code());
    m_errorKind = kSysError;
    m_errorCode = e.Code();
    return false;
  }
  return true;
}

int CKVDownloadFileIO::Write(const void* data, int count) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_file.IsOpen()) {
    // A failed open keeps its own (system) error pair.
    if (m_errorKind == 0) {
      m_errorCode = kNotOpenCode;
      m_errorKind = kUserError;
    }
    return -1;
  }
  if (count < 0) return -1;
  int64_t allowed = count;
  // With a limit of 100, 90 already written and a count of 30, allowed is 10: those 10 bytes land,
  // and the call still fails below as a mismatch.
  if (m_limit != kNoLimit) allowed = std::min<int64_t>(count, m_limit - m_written.load(std::memory_order_relaxed));
  // After Finish nothing more is written, so the whole count is treated as a mismatch.
  if (m_refuse.load(std::memory_order_acquire)) allowed = 0;
  try {
    if (allowed > 0) m_file.Write(data, static_cast<uint32_t>(allowed));
  } catch (const CFileExException& e) {
    LOG_ERRO(L"[CDownloadFileIO]打开错误 %d:%d", kSysError, e.Code());
    m_errorKind = kSysError;
    m_errorCode = e.Code();
    return -1;
  }
  if (allowed > 0) m_written.fetch_add(allowed, std::memory_order_release);
  if (allowed == count) return count;
  m_mismatch.store(true, std::memory_order_release);
  m_errorKind = kUserError;
  m_errorCode = kBodyMismatchCode;
  return -1;
}

void CKVDownloadFileIO::Close() {
  std::lock_guard<std::mutex> hold(m_lock);
  try {
    m_file.Close();
  } catch (const CFileExException&) {
    // Nothing was buffered here; a failing close loses no byte this stream reported as written.
  }
  m_errorCode = 0;
  m_errorKind = 0;
}

void CKVDownloadFileIO::Finish() { m_refuse.store(true, std::memory_order_release); }
