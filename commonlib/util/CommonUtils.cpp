/*
 * Wraps the platform layer for process control, size and time formatting, OS version queries and
 * URL dissection. Each function stands alone; the process helpers open a platform::Process or walk
 * platform::EnumerateProcesses once per call, and the URL helpers share the scheme-stripping and
 * character-class helpers. Nothing is cached between calls.
 */
#include "commonlib/util/CommonUtils.h"

#include <cwchar>

#include "commonlib/logger/Log.h"
#include "commonlib/util/StringUtils.h"
#include "platform/LocalTime.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"

namespace {

constexpr int kSizeUnitCount = 5;
constexpr int kLastSizeUnit = kSizeUnitCount - 1;
constexpr uint64_t kSizeStep = 1024;
constexpr uint64_t kSizeLimit = 1000;
constexpr size_t kSizeTextCapacity = 259;
constexpr const wchar_t* kUnitFormats[kSizeUnitCount] = {L"%.0fB", L"%.2fKB", L"%.2fMB", L"%.2fGB", L"%.2fTB"};
constexpr const wchar_t* kSpacedUnitFormats[kSizeUnitCount] = {L"%.0f B", L"%.2f KB", L"%.2f MB", L"%.2f GB",
                                                                 L"%.2f TB"};
constexpr const wchar_t* kTimeFormat = L"%d-%02d-%02d %02d:%02d:%02d";
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
constexpr int64_t kFileTimeTicksPerSecond = 10000000LL;
constexpr int64_t kMsPerSecond = 1000;
constexpr const wchar_t* kSchemeSeparator = L"://";
constexpr const wchar_t* kHttpsPrefix = L"https";
constexpr size_t kHttpsPrefixLength = 5;
constexpr int kHttpsDefaultPort = 443;
constexpr int kHttpDefaultPort = 80;

// Everything after the first "://"; a URL without one comes back whole, so the host and port
// helpers still work on "host:port/path".
std::wstring AfterScheme(const std::wstring& url) {
  size_t scheme = url.find(kSchemeSeparator);
  if (scheme == std::wstring::npos) return url;
  return url.substr(scheme + std::wcslen(kSchemeSeparator));
}

bool IsHostChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' ||
         c == L'-';
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The directory as a prefix that only paths inside it start with: "/" turned into "\", exactly
// one "\" at the end, lower case.
std::wstring DirectoryPrefix(const std::wstring& dir) {
  std::wstring prefix = ReplaceAll(dir, L"/", L"\\");
  while (!prefix.empty() && prefix.back() == L'\\') prefix.pop_back();
  // "D:/Games/Kavro//" becomes "d:\games\kavro\"; the caller lowers each process path the same
  // way, so the match ignores case.
  return ToLower(prefix) + L"\\";
}

}  // namespace

uint32_t StartProcess(const std::wstring& exe, const std::wstring& commandLine, uint32_t* processId,
                      uint32_t* threadId) {
  platform::Process process;
  // A non-zero code means nothing was started, and the ids are left untouched.
  uint32_t code = process.Start(exe, commandLine);
  if (code != 0) return code;
  // The main thread of a process carries the process's id here.
  if (processId != nullptr) *processId = process.Id();
  if (threadId != nullptr) *threadId = process.Id();
  return 0;
}

uint32_t RunAndWait(const std::wstring& exe, const std::wstring& commandLine) {
  platform::Process process;
  uint32_t code = process.Start(exe, commandLine);
  if (code != 0) return code;
  // The process's own exit code is not read: 0 only says it was started and has ended.
  process.Wait(platform::kWaitInfinite);
  return 0;
}

bool EnableDebugPrivilege() { return platform::EnableDebugPrivilege(); }

uint32_t FindProcessInDir(const std::wstring& dir) {
  // An empty directory would otherwise stand for every process.
  if (dir.empty()) return 0;
  // Only the directory and what lies below it: a bare prefix would also take in a sibling whose
  // name begins with the same text ("D:\Games\Kavro" vs "D:\Games\KavroOther"), and the install
  // would end unrelated programs.
  const std::wstring prefix = DirectoryPrefix(dir);
  const uint32_t self = platform::CurrentProcessId();
  for (const platform::ProcessEntry& entry : platform::EnumerateProcesses()) {
    // This process is never reported, and an entry without a path cannot be matched against the
    // prefix.
    if (entry.pid == self || entry.path.empty()) continue;
    // The first match in enumeration order wins; any further processes in the directory are not
    // reported.
    if (ToLower(entry.path).compare(0, prefix.size(), prefix) == 0) return entry.pid;
  }
  return 0;
}

int KillProcessesByName(const std::wstring& exeName) {
  int count = 0;
  for (const platform::ProcessEntry& entry : platform::EnumerateProcesses()) {
    // Exact, case-sensitive comparison of the bare file name.
    if (entry.name != exeName) continue;
    // Counted before opening, so a process that cannot be opened still adds to the result.
    ++count;
    platform::Process process;
    if (process.Open(entry.pid) != 0) {
      LOG_ERRO(L"OpenProcess Error!");
      continue;
    }
    process.Terminate();
  }
  return count;
}

std::wstring FormatSize(int64_t bytes, bool spaced) {
  const uint64_t value = static_cast<uint64_t>(bytes);
  int unit = 0;
  uint64_t divisor = 1;
  // Example: 1536 bytes is at least 1000, so unit 1 and divisor 1024; 1536 is below 1000 * 1024,
  // so the loop stops and 1.5 prints as "1.50KB". 999 stays at unit 0 and prints "999B".
  if (value >= kSizeLimit) {
    do {
      ++unit;
      divisor *= kSizeStep;
    } while (value >= kSizeLimit * divisor && unit < kLastSizeUnit);
  }
  const wchar_t* format = spaced ? kSpacedUnitFormats[unit] : kUnitFormats[unit];
  std::wstring text = FormatW(format, static_cast<double>(value) / static_cast<double>(divisor));
  // Capacity counts a terminator, so at most 258 characters are kept.
  if (text.size() > kSizeTextCapacity - 1) text.resize(kSizeTextCapacity - 1);
  return text;
}

std::wstring FormatTime(int64_t seconds) {
  platform::LocalTimeParts local;
  // The platform call takes milliseconds; on failure the result is an empty string.
  if (!platform::ToLocalTime(seconds * kMsPerSecond, &local)) return std::wstring();
  return FormatW(kTimeFormat, local.year, local.month, local.day, local.hour, local.minute, local.second);
}

int64_t FileTimeToUnixTime(uint64_t fileTime) {
  // Integer division after subtracting the 1970 offset, which gives the rounding toward zero the
  // header names.
  return static_cast<int64_t>(fileTime - static_cast<uint64_t>(kFileTimeUnixEpoch)) / kFileTimeTicksPerSecond;
}

bool GetOsVersion(uint32_t* major, uint32_t* minor, uint32_t* servicePack) {
  platform::WindowsVersion version;
  if (!platform::GetTrueWindowsVersion(&version)) return false;
  if (major != nullptr) *major = version.major;
  if (minor != nullptr) *minor = version.minor;
  if (servicePack != nullptr) *servicePack = version.servicePackMajor;
  return true;
}

bool IsServerOs() { return platform::IsServerProduct(); }

bool IsHttpsUrl(const std::wstring& url) {
  // Only the first five characters are compared, case-sensitively, and at least one more character
  // must follow: "https" alone is false.
  return url.size() > kHttpsPrefixLength && url.compare(0, kHttpsPrefixLength, kHttpsPrefix) == 0;
}

std::wstring GetHostFromUrl(const std::wstring& url) {
  std::wstring rest = AfterScheme(url);
  size_t length = 0;
  while (length < rest.size() && IsHostChar(rest[length])) ++length;
  return rest.substr(0, length);
}

int GetPortFromUrl(const std::wstring& url) {
  // The default comes from the scheme, and every rejected port below falls back to it.
  const int defaultPort = IsHttpsUrl(url) ? kHttpsDefaultPort : kHttpDefaultPort;
  std::wstring rest = AfterScheme(url);
  // The port stands in the authority only; a ":" in the path or query is no port.
  rest = rest.substr(0, rest.find_first_of(L"/?#"));
  size_t colon = rest.find(L':');
  if (colon == std::wstring::npos) return defaultPort;
  int port = 0;
  for (size_t i = colon + 1; i < rest.size() && IsDigit(rest[i]); ++i) {
    port = port * 10 + (rest[i] - L'0');
    // Checked after each digit, so a long digit run never overflows int.
    if (port > 0xFFFF) return defaultPort;
  }
  return port == 0 ? defaultPort : port;
}

bool IsIpAddress(const std::wstring& text) {
  if (text.empty()) return false;
  for (wchar_t c : text) {
    if (!IsDigit(c) && c != L'.') return false;
  }
  return true;
}
