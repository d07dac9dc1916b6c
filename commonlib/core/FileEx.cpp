/*
 * Wraps platform::File with flag-word opening and throwing I/O: Open turns flags into platform
 * options and reports failure through the error record, while Seek, SetLength, Read, Write, Flush
 * and Close throw CFileExException. m_closeOnDestroy is set only by a successful Open and cleared
 * by Close, so the destructor closes only a handle this object opened and has not closed.
 */
#include "commonlib/core/FileEx.h"

#include "platform/Errors.h"

namespace {

constexpr wchar_t kOpenFailedMessage[] = L"INVALID_HANDLE_VALUE";

platform::FileAccess AccessFromFlags(uint32_t flags) {
  switch (flags & CFileEx::kAccessMask) {
    case 0: return platform::FileAccess::kRead;
    case 1: return platform::FileAccess::kWrite;
    case 2: return platform::FileAccess::kReadWrite;
    default: return platform::FileAccess::kNone;
  }
}

platform::FileShare ShareFromFlags(uint32_t flags) {
  switch (flags & CFileEx::kShareMask) {
    case 0x20: return platform::FileShare::kRead;
    case 0x30: return platform::FileShare::kWrite;
    case 0x40: return platform::FileShare::kReadWrite;
    default: return platform::FileShare::kNone;
  }
}

platform::FileCreation CreationFromFlags(uint32_t flags) {
  if ((flags & CFileEx::kCreate) == 0) return platform::FileCreation::kOpenExisting;
  if ((flags & CFileEx::kNoTruncate) == 0) return platform::FileCreation::kCreateAlways;
  return platform::FileCreation::kOpenAlways;
}

}  // namespace

// Worked example, 0xB0A2: & 0x3 is 2, read and write; & 0x70 is 0x20, share read; 0x1000 and
// 0x2000 both set, open always; 0x80 set, not inheritable.
platform::FileOpenOptions CFileEx::OptionsFromFlags(uint32_t flags) {
  platform::FileOpenOptions options;
  options.access = AccessFromFlags(flags);
  options.share = ShareFromFlags(flags);
  options.creation = CreationFromFlags(flags);
  options.inheritable = (flags & kNoInherit) == 0;
  return options;
}

void CFileEx::ThrowError(int32_t code, const std::wstring& message) {
  throw CFileExException(code, message, kThrowFile, kThrowLine);
}

void CFileEx::ThrowLastError(const std::wstring& message) {
  ThrowError(static_cast<int32_t>(platform::LastSystemError()), message);
}

bool CFileEx::Open(const std::wstring& path, uint32_t flags, IException* error) {
  // A handle still open from an earlier Open is closed here rather than lost.
  m_file = platform::File();
  m_closeOnDestroy = false;
  m_path = path;
  m_file = platform::File::Open(path, OptionsFromFlags(flags));
  if (!m_file.IsValid()) {
    if (error != nullptr) {
      error->SetError(static_cast<int32_t>(platform::LastSystemError()), kOpenFailedMessage);
    }
    return false;
  }
  m_closeOnDestroy = true;
  return true;
}

int64_t CFileEx::GetPosition() { return Seek(0, static_cast<int>(platform::SeekOrigin::kCurrent)); }

int64_t CFileEx::Seek(int64_t offset, int origin) {
  // Origins outside 0 to 2 throw an invalid-parameter error before the platform is asked; the
  // result is the new absolute position.
  if (origin < 0 || origin > 2) ThrowError(platform::kErrorInvalidParameter, std::wstring());
  int64_t position = 0;
  if (!m_file.Seek(offset, static_cast<platform::SeekOrigin>(origin), position)) ThrowLastError();
  return position;
}

int CFileEx::SetLength(int64_t length) {
  // The position moves to length first, so after a successful call it sits at the new end.
  Seek(length, static_cast<int>(platform::SeekOrigin::kBegin));
  if (!m_file.SetLength(length)) ThrowLastError();
  return 1;
}

int64_t CFileEx::GetLength() { return Seek(0, static_cast<int>(platform::SeekOrigin::kEnd)); }

uint32_t CFileEx::Read(void* buffer, uint32_t count) {
  if (count == 0) return 0;
  uint32_t done = 0;
  // done may be less than count near the end of the file without an exception; the caller sees the
  // shorter count.
  if (!m_file.Read(buffer, count, done)) ThrowLastError();
  return done;
}

void CFileEx::Write(const void* buffer, uint32_t count) {
  if (count == 0) return;
  uint32_t done = 0;
  if (!m_file.Write(buffer, count, done)) ThrowLastError(m_path);
  // A write that succeeds but stores fewer bytes throws kShortWriteCode with the path as message.
  if (done < count) ThrowError(kShortWriteCode, m_path);
}

void CFileEx::Abort() {
  m_file.Close();
  m_path.clear();
}

void CFileEx::Flush() {
  if (!m_file.IsValid()) return;
  if (!m_file.Flush()) ThrowLastError();
}

void CFileEx::FlushData() {
  if (!m_file.IsValid()) return;
  if (!m_file.FlushData()) ThrowLastError();
}

void CFileEx::Close() {
  const bool closed = m_file.Close();
  // The system code is read right after the close, before anything can change it, and the state is
  // cleared before the throw, so a failed Close still leaves the object closed.
  const uint32_t code = platform::LastSystemError();
  m_closeOnDestroy = false;
  m_path.clear();
  if (!closed) ThrowError(static_cast<int32_t>(code), std::wstring());
}

CFileEx::~CFileEx() {
  if (!m_file.IsValid() || !m_closeOnDestroy) return;
  // A destructor must not throw: a failing close here is dropped.
  try {
    Close();
  } catch (const CFileExException&) {
  }
}
