#pragma once
// One file with classic open flags and 64-bit positions. Failures throw CFileExException, except
// in Open (result and error record) and Abort (never throws).

#include <cstdint>
#include <string>

#include "commonlib/core/FileExException.h"
#include "platform/Files.h"

class CFileEx {
 public:
  // Open flags.
  static constexpr uint32_t kAccessMask = 0x0003;  // 0 read, 1 write, 2 read and write, 3 none
  static constexpr uint32_t kShareMask = 0x0070;
  static constexpr uint32_t kNoInherit = 0x0080;
  static constexpr uint32_t kCreate = 0x1000;
  static constexpr uint32_t kNoTruncate = 0x2000;
  static constexpr uint32_t kBinary = 0x8000;  // accepted and ignored

  // A short write's code.
  static constexpr int32_t kShortWriteCode = -12;

  // Every thrown CFileExException names the wrapper's header and the line of its common throw
  // routine there as its location, whichever call failed.
  static constexpr wchar_t kThrowFile[] = L"commonlib\\core\\FileEx";
  static constexpr int32_t kThrowLine = 28;

  CFileEx() = default;
  CFileEx(const CFileEx&) = delete;
  CFileEx& operator=(const CFileEx&) = delete;

  virtual int64_t GetPosition();
  // False on failure, with the error record (when given) holding the system code and the message
  // "INVALID_HANDLE_VALUE". Never throws.
  virtual bool Open(const std::wstring& path, uint32_t flags, IException* error);
  virtual int64_t Seek(int64_t offset, int origin);
  virtual int SetLength(int64_t length);
  virtual int64_t GetLength();
  virtual uint32_t Read(void* buffer, uint32_t count);
  virtual void Write(const void* buffer, uint32_t count);
  virtual void Abort();
  virtual void Flush();
  // Flushes the data and the length only (see platform::File::FlushData).
  void FlushData();
  virtual void Close();
  virtual ~CFileEx();

  bool IsOpen() const { return m_file.IsValid(); }
  const std::wstring& GetPath() const { return m_path; }

  // The platform options that a flag word stands for.
  static platform::FileOpenOptions OptionsFromFlags(uint32_t flags);

 private:
  [[noreturn]] static void ThrowError(int32_t code, const std::wstring& message);
  [[noreturn]] static void ThrowLastError(const std::wstring& message = std::wstring());

  platform::File m_file;
  bool m_closeOnDestroy = false;
  std::wstring m_path;
};
