/*
 * Opens a key by loading all its values from the host at once into m_values, then answers string
 * queries from that copy; each call also sets the last system error to its result. Key paths are
 * normalised first so the host lookup sees one spelling.
 */
#include "platform/Registry.h"

#include "platform/Errors.h"
#include "platform/HostRegistry.h"
#include "platform/IniDocument.h"
#include "platform/TextCodec.h"

namespace platform {

// Slashes become backslashes and runs of separators collapse; leading and trailing ones are
// dropped, so "/SOFTWARE//Kavro/" becomes "SOFTWARE\Kavro".
std::wstring NormalRegistryKeyPath(const std::wstring& path) {
  std::wstring out;
  for (wchar_t c : IniDocument::TrimBlanks(path)) {
    if (c == L'/') c = L'\\';
    if (c == L'\\' && (out.empty() || out.back() == L'\\')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == L'\\') out.pop_back();
  return out;
}

uint32_t MachineRegistryKey::Open(const std::wstring& keyPath) {
  // Closing first discards values of a previously opened key, so a failed Open leaves nothing
  // readable.
  Close();
  const uint32_t result = HostReadRegistryKey(NormalRegistryKeyPath(keyPath), m_values);
  m_open = result == kErrorSuccess;
  if (!m_open) m_values.clear();
  SetLastSystemError(result);
  return result;
}

uint32_t MachineRegistryKey::QueryString(const std::wstring& valueName, uint32_t maxBytes,
                                         std::wstring& value) const {
  uint32_t result = kErrorFileNotFound;
  for (const auto& [name, text] : m_values) {
    if (!m_open || !HostRegistryNamesEqual(name, IniDocument::TrimBlanks(valueName))) continue;
    // A Windows buffer holds UTF-16, whatever the width of wchar_t here.
    std::u16string units;
    EncodeUtf16(text, InvalidText::kPreserve, units);
    // The size counts UTF-16 units plus the terminator: "abc" needs (3 + 1) * 2 = 8 bytes, so
    // maxBytes 6 gives kErrorMoreData and leaves value untouched; a character past U+FFFF counts
    // two units.
    const uint64_t bytes = (static_cast<uint64_t>(units.size()) + 1) * 2;
    result = bytes > maxBytes ? static_cast<uint32_t>(kErrorMoreData) : static_cast<uint32_t>(kErrorSuccess);
    if (result == kErrorSuccess) value = text;
    break;
  }
  SetLastSystemError(result);
  return result;
}

void MachineRegistryKey::Close() {
  m_open = false;
  m_values.clear();
}

}  // namespace platform
