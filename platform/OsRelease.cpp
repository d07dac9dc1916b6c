// The os-release reading shared by every backend (tests feed it texts on any host).
#include "platform/SystemInfo.h"

#include <sstream>

namespace platform {

namespace {

constexpr const char* kPrettyNameKey = "PRETTY_NAME=";

// Undoes the shell quoting os-release allows: double quotes with \" \\ \$ \` escapes, single
// quotes taken literally, bare words with backslash escapes.
std::string Unquote(const std::string& value) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0; else out += c;
      continue;
    }
    if (c == '\\' && i + 1 < value.size()) {
      char next = value[i + 1];
      bool escapable = quote == 0 || next == '"' || next == '\\' || next == '$' || next == '`';
      if (escapable) {
        out += next;
        ++i;
        continue;
      }
    }
    if (c == '"') {
      quote = quote == '"' ? 0 : '"';
      continue;
    }
    if (c == '\'' && quote == 0) {
      quote = '\'';
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

std::string PrettyNameFromOsRelease(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::string keyText = kPrettyNameKey;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, keyText.size(), keyText) != 0) continue;
    std::string value = line.substr(start + keyText.size());
    size_t end = value.find_last_not_of(" \t");
    value.resize(end == std::string::npos ? 0 : end + 1);
    return Unquote(value);
  }
  return std::string();
}

}  // namespace platform
