/*
 * Reads registry keys from one INI file on drive C, where each section name is a key path and its
 * entries are that key's name-value pairs. Key and value names are compared without regard to case
 * through IniDocument::EqualNoCase.
 */
#include "platform/Errors.h"
#include "platform/HostRegistry.h"
#include "platform/IniDocument.h"
#include "platform/Registry.h"

namespace platform {

namespace {

constexpr wchar_t kRegistryFile[] = L"C:\\ProgramData\\kavro-registry.ini";

}  // namespace

std::wstring MachineRegistryFile() { return kRegistryFile; }

uint32_t HostReadRegistryKey(const std::wstring& normalPath,
                             std::vector<std::pair<std::wstring, std::wstring>>& values) {
  IniDocument document;
  // A missing or unreadable file reads as a missing key.
  if (!IniDocument::Load(kRegistryFile, document)) return kErrorFileNotFound;
  // Section names are key paths: compare them in their normal form.
  for (const auto& name : document.SectionNames()) {
    if (!IniDocument::EqualNoCase(NormalRegistryKeyPath(name), normalPath)) continue;
    values = *document.FindSection(name);
    return kErrorSuccess;
  }
  return kErrorFileNotFound;
}

bool HostRegistryNamesEqual(const std::wstring& a, const std::wstring& b) { return IniDocument::EqualNoCase(a, b); }

}  // namespace platform
