#pragma once
// A read-only view of HKEY_LOCAL_MACHINE, kept in a text file on the C: drive:
// C:\ProgramData\kavro-registry.ini. Each section is a key path below HKEY_LOCAL_MACHINE (for
// example [SOFTWARE\KavroLauncher]); each "name=value" line in it is a string value (REG_SZ).
// Key paths and value names compare case-insensitively. There is one view: the 32-bit and the
// 64-bit views are the same. On Windows it is the system's own registry (the 64-bit view, then the
// 32-bit one), and there is no file.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The registry file's place as a Windows path.
std::wstring MachineRegistryFile();

class MachineRegistryKey {
 public:
  // Returns 0, or 2 when the key does not exist (also the last error).
  uint32_t Open(const std::wstring& keyPath);
  bool IsOpen() const { return m_open; }

  // Reads a string value. maxBytes counts the UTF-16 bytes with the terminator, as a Windows
  // buffer would hold them. Returns 0, 2 (no such value or key not open) or 234 (does not fit).
  uint32_t QueryString(const std::wstring& valueName, uint32_t maxBytes, std::wstring& value) const;

  void Close();

 private:
  bool m_open = false;
  std::vector<std::pair<std::wstring, std::wstring>> m_values;
};

}  // namespace platform
