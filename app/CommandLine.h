#pragma once
// The option parser of the process entry: turns the argument vector into option occurrences.
// Errors end parsing and are kept; the caller applies whatever was parsed before them.

#include <memory>
#include <string>
#include <vector>

class CommandLine {
 public:
  struct OptionRow {
    wchar_t code;
    const wchar_t* longName;
    int least;
    int most;
  };

  enum ErrorCode { kNoError = 0, kWrongValueCount = 1, kUnrecognizedOption = 2, kNoArguments = 3 };

  CommandLine(int argc, const wchar_t* const* argv);

  bool HasOption(wchar_t code) const;
  // The first value of the first occurrence of the option, when it has one.
  bool GetOption(wchar_t code, std::wstring& value) const;

  const std::wstring& ErrorText() const { return m_errorText; }
  int ErrorCodeValue() const { return m_errorCode; }

 private:
  using Occurrence = std::vector<std::wstring>;
  struct Entry {
    wchar_t code;
    std::vector<std::unique_ptr<Occurrence>> occurrences;
  };

  void Parse(int argc, const wchar_t* const* argv);
  const Entry* FindEntry(wchar_t code) const;
  void AddOccurrence(wchar_t code, std::unique_ptr<Occurrence> occurrence);
  void SetError(int code, const std::wstring& text);

  std::vector<std::unique_ptr<Entry>> m_entries;
  std::wstring m_errorText;
  int m_errorCode = kNoError;
};
