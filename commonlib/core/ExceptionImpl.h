#pragma once
// The base of the system's exceptions. Thrown by value, caught by reference; handlers normally
// read only the code.

#include <cstdint>
#include <string>

class IException {
 public:
  IException() = default;
  IException(int32_t code, const std::wstring& message, const std::wstring& file, int32_t line)
      : code_(code), message_(message), file_(file), line_(line) {}
  virtual ~IException() = default;

  // "[Exception]file(line): code:N errMsg:message" into text; returns text.
  virtual std::wstring& Describe(std::wstring& text) const;
  // Called by Report with the description; does nothing here.
  virtual bool OnReport(const std::wstring& text);
  // Logs the description as an error, then calls OnReport.
  virtual bool Report();

  int32_t Code() const { return code_; }
  const std::wstring& Message() const { return message_; }
  const std::wstring& File() const { return file_; }
  int32_t Line() const { return line_; }

  void Set(int32_t code, const std::wstring& message, const std::wstring& file, int32_t line);
  void SetError(int32_t code, const std::wstring& message);

 private:
  int32_t code_ = 0;
  std::wstring message_;
  std::wstring file_;
  int32_t line_ = 0;
};
