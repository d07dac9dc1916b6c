/*
 * Turns the command line into ReceiverOptions. Every option takes one value and numbers are
 * range-checked. The signing key comes either from --key or from the SIGNING_KEY line of a
 * settings file read with SettingValue.
 */
#include "tools/logreceiver/ReceiverOptions.h"

#include <fstream>
#include <sstream>

namespace {

std::string Trimmed(const std::string& text) {
  // CR and LF are stripped too, so settings files with CRLF endings give clean names and values.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool ToNumber(const std::string& text, uint64_t limit, uint64_t* value) {
  // At most 19 digits always fits in 64 bits, so stoull cannot throw; "65536" then fails the port
  // limit.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::stoull(text);
  return *value <= limit;
}

}  // namespace

// Names match exactly and case-sensitively. The last matching line wins, and the value keeps any
// later '='; "SIGNING_KEY = a=b" gives "a=b".
std::string SettingValue(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    line = Trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos || Trimmed(line.substr(0, equals)) != name) continue;
    found = Trimmed(line.substr(equals + 1));
  }
  return found;
}

bool ReceiverOptions::Parse(int argc, const char* const* argv, std::string* error) {
  auto fail = [error](std::string why) {
    *error = std::move(why);
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Every option needs a value, so a lone trailing option is an error.
    if (i + 1 >= argc) return fail("missing value of " + option);
    const std::string value = argv[++i];
    uint64_t number = 0;
    if (option == "--address") {
      address = value;
    } else if (option == "--port") {
      if (!ToNumber(value, 65535, &number)) return fail("bad port: " + value);
      port = static_cast<uint16_t>(number);
    } else if (option == "--dir") {
      dir = value;
    } else if (option == "--key") {
      key = value;
    } else if (option == "--settings") {
      std::ifstream in(value);
      if (!in) return fail("cannot read settings file " + value);
      std::ostringstream text;
      text << in.rdbuf();
      // A later --key or --settings replaces this key; a file without SIGNING_KEY sets the key to
      // "".
      key = SettingValue(text.str(), "SIGNING_KEY");
    } else if (option == "--max-body") {
      // Zero is refused, as is anything over UINT32_MAX.
      if (!ToNumber(value, UINT32_MAX, &number) || number == 0) return fail("bad body limit: " + value);
      maxBody = static_cast<size_t>(number);
    } else {
      return fail("unknown option " + option);
    }
  }
  if (key.empty()) return fail("no signing key (--key or --settings with SIGNING_KEY)");
  return true;
}
