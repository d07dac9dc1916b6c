#include "commonlib/TaskMetaFile.h"

#include <string>

#include "commonlib/core/ProtoValueBinary.h"
#include "commonlib/http/ResultCode.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Errors.h"
#include "platform/Files.h"

namespace {

constexpr int kSysError = kErrorTypeSys;
const wchar_t kBackupSuffix[] = L".mbk";

}  // namespace

void CTaskMetaFile::SetError(int32_t code) {
  m_lastError = code;
  m_errorFlag = 1;
}

bool CTaskMetaFile::LoadFile(const std::wstring& path) {
  if (m_file.IsOpen()) return true;
  m_path = path;
  CFileExException error;
  if (!m_file.Open(path, kReadMode, &error)) {
    LOG_ERRO(L"[CTaskMetaFile::LoadFile]打开错误 %d:%d %s", kSysError, error.Code(), path.c_str());
    SetError(error.Code());
    return false;
  }
  const int64_t size = GetFileSize(path);
  if (size <= 0 || size > kMaxFileSize) {
    LOG_ERRO(L"下载配置文件没有内容 %s", path.c_str());
    m_file.Abort();
    return false;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  uint32_t read = 0;
  try {
    read = m_file.Read(bytes.data(), static_cast<uint32_t>(size));
    m_file.Close();
  } catch (const CFileExException& e) {
    m_file.Abort();
    SetError(e.Code());
    return false;
  }
  if (read < 1) {
    LOG_ERRO(L"下载配置Read失败 %s %d ", path.c_str(), static_cast<int>(platform::LastSystemError()));
    return false;
  }
  bytes.resize(read);
  ProtoValue value;
  if (!DecodeProtoValue(bytes, value)) {
    SetError(static_cast<int32_t>(platform::kErrorInvalidData));
    return false;
  }
  m_data = std::move(value);
  return true;
}

bool CTaskMetaFile::Save() {
  if (m_data.size() == 0 || m_file.IsOpen()) return false;
  const std::wstring backup = m_path + kBackupSuffix;
  CFileExException error;
  if (!m_file.Open(backup, kWriteMode, &error)) {
    LOG_ERRO(L"[CTaskMetaFile::Save]打开错误 %d:%d %s", kSysError, error.Code(), backup.c_str());
    SetError(error.Code());
    return false;
  }
  std::string bytes;
  if (!EncodeProtoValue(m_data, bytes) || bytes.empty()) {
    m_file.Abort();
    return false;
  }
  // A power loss must leave the old resume file or the new one: the side file is on the disk,
  // at its own length (an older, longer one may be there), before it replaces the resume file,
  // and the rename itself is on the disk before the caller goes on.
  try {
    m_file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    m_file.SetLength(static_cast<int64_t>(bytes.size()));
    m_file.FlushData();
    m_file.Close();
  } catch (const CFileExException& e) {
    m_file.Abort();
    SetError(e.Code());
    return false;
  }
  if (!MoveFileWithRetry(backup, m_path, 0)) return false;
  platform::FlushDirectory(ParentDir(m_path));
  return true;
}
