#include "platform/Registry.h"

#include "platform/Errors.h"
#include "platform/IniDocument.h"
#include "platform/TextCodec.h"

namespace platform {

namespace {

constexpr wchar_t kRegistryFile[] = L"C:\\ProgramData\\kavro-registry.ini";

// "\SOFTWARE//KavroLauncher\" and "SOFTWARE\KavroLauncher" name the same key.
std::wstring NormalKeyPath(const std::wstring& path) {
  std::wstring out;
  for (wchar_t c : IniDocument::TrimBlanks(path)) {
    if (c == L'/') c = L'\\';
    if (c == L'\\' && (out.empty() || out.back() == L'\\')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == L'\\') out.pop_back();
  return out;
}

}  // namespace

std::wstring MachineRegistryFile() { return kRegistryFile; }

uint32_t MachineRegistryKey::Open(const std::wstring& keyPath) {
  Close();
  IniDocument document;
  if (!IniDocument::Load(kRegistryFile, document)) {
    SetLastSystemError(kErrorFileNotFound);
    return kErrorFileNotFound;
  }
  // Section names are key paths: compare them in their normal form.
  const std::wstring wanted = NormalKeyPath(keyPath);
  const IniDocument::Entries* entries = nullptr;
  for (const auto& name : document.SectionNames()) {
    if (!IniDocument::EqualNoCase(NormalKeyPath(name), wanted)) continue;
    entries = document.FindSection(name);
    break;
  }
  if (entries == nullptr) {
    SetLastSystemError(kErrorFileNotFound);
    return kErrorFileNotFound;
  }
  m_values = *entries;
  m_open = true;
  SetLastSystemError(kErrorSuccess);
  return kErrorSuccess;
}

uint32_t MachineRegistryKey::QueryString(const std::wstring& valueName, uint32_t maxBytes,
                                         std::wstring& value) const {
  uint32_t result = kErrorFileNotFound;
  for (const auto& [name, text] : m_values) {
    if (!m_open || !IniDocument::EqualNoCase(name, IniDocument::TrimBlanks(valueName))) continue;
    std::u16string units;
    EncodeUtf16(text, InvalidText::kPreserve, units);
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
