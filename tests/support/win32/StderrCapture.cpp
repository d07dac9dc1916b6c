#include "tests/support/StderrCapture.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace kvtest {

namespace {

// Points the standard error handle at what descriptor 2 now holds: the debug output of the
// backend writes to the handle, the C run-time to the descriptor.
void FollowDescriptor() {
  const intptr_t handle = _get_osfhandle(2);
  if (handle != -1) SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(handle));
}

}  // namespace

StderrCapture::StderrCapture() {
  wchar_t dir[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"kve", 0, path) == 0) return;
  // Append-only data access: every write lands at the end, whoever holds the handle and
  // wherever a read left the file pointer. The file goes with its last handle.
  HANDLE file = CreateFileW(path, FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileW(path);
    return;
  }
  m_fileFd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_APPEND | _O_BINARY);
  if (m_fileFd < 0) {
    CloseHandle(file);
    return;
  }
  // Standard error is never fully buffered (the run-time buffers it when it is no console), so
  // the run-time's lines arrive in order with the debug output's.
  std::fflush(stderr);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  m_savedFd = _dup(2);
  _dup2(m_fileFd, 2);
  FollowDescriptor();
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  if (m_savedFd >= 0) {
    _dup2(m_savedFd, 2);
    _close(m_savedFd);
    FollowDescriptor();
  }
  if (m_fileFd >= 0) _close(m_fileFd);
}

std::string StderrCapture::Text() const {
  std::fflush(stderr);
  std::string text;
  if (m_fileFd < 0) return text;
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(m_fileFd));
  char buffer[4096];
  uint64_t offset = 0;
  for (;;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, &at) || got == 0) break;
    text.append(buffer, got);
    offset += got;
  }
  return text;
}

}  // namespace kvtest
