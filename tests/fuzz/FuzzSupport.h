#pragma once
// Shared by the fuzz targets: a broken property aborts with its reason (libFuzzer then keeps the
// input, the replay test fails), and a scratch folder for targets whose parser reads a file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "commonlib/logger/TraceLogger.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace fuzzsupport {

// The parsers log what they refuse; millions of inputs would drown the fuzzer's own output, so
// the trace lines (standard error) are off.
inline const bool kQuietTrace = (CSingleton<TraceLogger>::Instance().SetSettings(nullptr), true);

[[noreturn]] inline void Broken(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s property broken: %s\n", target, what.c_str());
  std::abort();
}

// The input as a string, bytes unchanged.
inline std::string Bytes(const uint8_t* data, size_t size) {
  return size ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

// One folder per process, in memory where the host has it, so the file round trips of the
// targets cost no disk writes; removed when the process ends.
class Scratch {
 public:
  static const Scratch& Get() {
    static const Scratch scratch;
    return scratch;
  }
  const std::filesystem::path& Host() const { return m_host; }
  // The folder as the product names paths (a drive letter path).
  const std::wstring& Windows() const { return m_windows; }
  std::wstring WindowsFile(const std::wstring& name) const { return m_windows + L"\\" + name; }
  std::filesystem::path HostFile(const std::string& name) const { return m_host / name; }

 private:
  Scratch() {
    std::error_code ignored;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : std::filesystem::temp_directory_path();
    m_host = base / ("kvfuzz-" + std::to_string(platform::CurrentProcessId()));
    std::filesystem::create_directories(m_host);
    if (!platform::FromHostPath(m_host.string(), m_windows)) Broken("scratch", "no drive path for " + m_host.string());
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(m_host, ignored);
  }
  std::filesystem::path m_host;
  std::wstring m_windows;
};

}  // namespace fuzzsupport
