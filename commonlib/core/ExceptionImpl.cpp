#include "commonlib/core/ExceptionImpl.h"

#include "commonlib/logger/Log.h"
#include "commonlib/util/StringUtils.h"

namespace {
// Report's lines carry this line of the exception implementation as their location.
constexpr int kReportLine = 23;
}  // namespace

std::wstring& IException::Describe(std::wstring& text) const {
  text = FormatW(L"[Exception]%s(%d): code:%d errMsg:%s", m_file.c_str(), m_line, m_code,
                 m_message.c_str());
  return text;
}

bool IException::OnReport(const std::wstring& text) { return true; }

bool IException::Report() {
  std::wstring text;
  Describe(text);
  // The description may hold '%': it is an argument, never the format.
  CSingleton<FileLogger>::Instance().LogAt(kLogErro, kReportLine, KV_WIDEN(__FILE__), L"%s",
                                           text.c_str());
  CSingleton<TraceLogger>::Instance().Log(kLogErro, L"%s", text.c_str());
  OnReport(text);
  return true;
}

void IException::Set(int32_t code, const std::wstring& message, const std::wstring& file,
                     int32_t line) {
  m_code = code;
  m_message = message;
  m_file = file;
  m_line = line;
}

void IException::SetError(int32_t code, const std::wstring& message) {
  m_code = code;
  m_message = message;
}
