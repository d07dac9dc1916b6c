// The command-line rules of the Windows C run-time, shared by every backend.
#include "platform/Process.h"

#include <string>
#include <vector>

namespace platform {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The program name: quotes toggle, backslashes are plain, an unquoted blank ends it.
size_t SplitProgramName(const std::wstring& line, std::wstring& name) {
  bool inQuotes = false;
  size_t i = 0;
  for (; i < line.size(); ++i) {
    wchar_t c = line[i];
    if (c == L'"') {
      inQuotes = !inQuotes;
      continue;
    }
    if (!inQuotes && IsBlank(c)) break;
    name += c;
  }
  return i;
}

// One argument after the program name; returns the index after it.
size_t SplitArgument(const std::wstring& line, size_t i, std::wstring& arg) {
  bool inQuotes = false;
  while (i < line.size()) {
    size_t backslashes = 0;
    while (i < line.size() && line[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    bool copyChar = true;
    if (i < line.size() && line[i] == L'"') {
      if (backslashes % 2 == 0) {
        if (inQuotes && i + 1 < line.size() && line[i + 1] == L'"') {
          ++i;  // "" inside quotes is one literal quote
        } else {
          copyChar = false;
          inQuotes = !inQuotes;
        }
      }
      backslashes /= 2;
    }
    arg.append(backslashes, L'\\');
    if (i >= line.size() || (!inQuotes && IsBlank(line[i]))) break;
    if (copyChar) arg += line[i];
    ++i;
  }
  return i;
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
  std::vector<std::wstring> args;
  if (commandLine.empty()) return args;
  std::wstring name;
  size_t i = SplitProgramName(commandLine, name);
  args.push_back(name);
  for (;;) {
    while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
    if (i >= commandLine.size()) break;
    std::wstring arg;
    i = SplitArgument(commandLine, i, arg);
    args.push_back(arg);
  }
  return args;
}

std::wstring QuoteArgument(const std::wstring& argument, bool alwaysQuote) {
  const bool needsQuotes = argument.empty() || argument.find_first_of(L" \t\"") != std::wstring::npos;
  if (!needsQuotes && !alwaysQuote) return argument;
  std::wstring token = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: double them there, and escape the quote itself.
    if (c == L'"') {
      token.append(2 * backslashes + 1, L'\\');
    } else {
      token.append(backslashes, L'\\');
    }
    backslashes = 0;
    token += c;
  }
  // The closing quote follows: trailing backslashes must not escape it.
  token.append(2 * backslashes, L'\\');
  token += L'"';
  return token;
}

std::wstring QuoteProgramName(const std::wstring& program) {
  std::wstring name;
  for (wchar_t c : program) {
    if (c != L'"') name += c;
  }
  if (!name.empty() && name.find_first_of(L" \t") == std::wstring::npos) return name;
  return L"\"" + name + L"\"";
}

}  // namespace platform
