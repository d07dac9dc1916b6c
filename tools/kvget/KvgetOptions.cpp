/*
 * Fills KvgetOptions from the arguments in one left-to-right pass. A flag that takes a value
 * consumes the next argument whatever it looks like, counts must be plain decimal digits, and the
 * first argument not starting with '-' becomes the URL. After the pass, --help alone is enough;
 * otherwise the URL, --out and --size must all have been given.
 */
#include "tools/kvget/KvgetOptions.h"

#include <cctype>

namespace {

// --retry values above this count are refused.
constexpr int64_t kMaxRetries = 1000;

bool ParseCount(const std::string& text, int64_t& value) {
  // At most 18 digits, so stoll cannot overflow an int64; with no sign allowed, "-5" and "+5" are
  // refused and "0" is accepted.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  value = std::stoll(text);
  return true;
}

bool IsHex32(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

bool KvgetOptions::Parse(const std::vector<std::string>& args, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Advances i past the value it takes, so the loop never reads that value as a flag; false when
    // the flag is the last argument.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--out") {
      // The comma expression sets the error and then returns false.
      if (!value(out)) return error = "--out needs a path", false;
    } else if (arg == "--size") {
      if (!value(text) || !ParseCount(text, size)) return error = "--size needs a byte count", false;
    } else if (arg == "--ips") {
      if (!value(ips)) return error = "--ips needs addresses", false;
    } else if (arg == "--md5") {
      if (!value(md5) || !IsHex32(md5)) return error = "--md5 needs 32 hexadecimal digits", false;
    } else if (arg == "--cdn") {
      if (!value(cdnHost)) return error = "--cdn needs a host", false;
    } else if (arg == "--cdn-min-speed") {
      if (!value(text) || !ParseCount(text, cdnMinSpeed)) return error = "--cdn-min-speed needs bytes per second", false;
    } else if (arg == "--retry") {
      if (!value(text) || !ParseCount(text, retries) || retries > kMaxRetries) {
        return error = "--retry needs a count up to " + std::to_string(kMaxRetries), false;
      }
    } else if (arg == "--retry-pause-ms") {
      if (!value(text) || !ParseCount(text, retryPauseMs)) return error = "--retry-pause-ms needs milliseconds", false;
    } else if (!arg.empty() && arg[0] != '-' && url.empty()) {
      url = arg;
    } else {
      return error = "unknown argument: " + arg, false;
    }
  }
  if (help) return true;
  if (url.empty()) return error = "no URL given", false;
  if (out.empty()) return error = "--out is required", false;
  // size keeps its default of -1 until --size gives a count, so a negative value means the flag
  // was never given.
  if (size < 0) return error = "--size is required", false;
  return true;
}
