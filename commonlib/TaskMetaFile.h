#pragma once
// The resume file of a download task: one ProtoValue map in its binary form, written through a
// ".mbk" side file that is then moved over the resume file. Main thread only.

#include <cstdint>
#include <string>
#include <utility>

#include "commonlib/core/FileEx.h"
#include "commonlib/core/ProtoValue.h"

class CTaskMetaFile {
 public:
  // Write access for the side file: read and write, others may read, open or create, no truncation.
  static constexpr uint32_t kWriteMode = 0xB0A2;
  // Read, others may read, open existing only.
  static constexpr uint32_t kReadMode = 0x80A0;
  // Resume files hold a few ranges and lines; anything far larger is not one of ours.
  static constexpr int64_t kMaxFileSize = 64 * 1024 * 1024;

  // True when data now holds the file's value. Remembers the path for Save, even on failure.
  bool LoadFile(const std::wstring& path);
  // True when the resume file now holds data.
  bool Save();

  // The value read by LoadFile, or to be written by Save.
  const ProtoValue& Data() const { return m_data; }
  void SetData(ProtoValue data) { m_data = std::move(data); }

  const std::wstring& Path() const { return m_path; }
  // Closes the file object (before the resume file is deleted).
  void CloseFile() { m_file.Abort(); }

 private:
  void SetError(int32_t code);

  ProtoValue m_data;
  int32_t m_lastError = 0;
  int m_errorFlag = 0;
  CFileEx m_file;
  std::wstring m_path;
};
