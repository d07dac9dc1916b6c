#pragma once
// The base of the system's exceptions. Thrown by value, caught by reference; handlers normally
// read only the code.

#include <cstdint>
#include <string>

class IException {
 public:
  IException() = default;
  IException(int32_t code, const std::wstring& message, const std::wstring& file, int32_t line)
      : m_code(code), m_message(message), m_file(file), m_line(line) {}
  virtual ~IException() = default;

  // "[Exception]file(line): code:N errMsg:message" into text; returns text.
  virtual std::wstring& Describe(std::wstring& text) const;
  // Called by Report with the description; does nothing here.
  virtual bool OnReport(const std::wstring& text);
  // Logs the description as an error, then calls OnReport.
  virtual bool Report();

  int32_t Code() const { return m_code; }
  const std::wstring& Message() const { return m_message; }
  const std::wstring& File() const { return m_file; }
  int32_t Line() const { return m_line; }

  void Set(int32_t code, const std::wstring& message, const std::wstring& file, int32_t line);
  void SetError(int32_t code, const std::wstring& message);

 private:
  int32_t m_code = 0;
  std::wstring m_message;
  std::wstring m_file;
  int32_t m_line = 0;
};
