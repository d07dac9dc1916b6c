/*
 * Reads one profile value: the stored value when the file loads and holds the key, else the
 * default without trailing blanks, cut to leave room for a terminator.
 */
#include "platform/Ini.h"

#include "platform/IniDocument.h"

namespace platform {

uint32_t ReadProfileString(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& defaultValue, std::wstring& value,
                                 uint32_t bufferSize, const std::wstring& filePath) {
  value.clear();
  if (bufferSize == 0) return 0;
  IniDocument document;
  std::wstring found;
  const bool present = IniDocument::Load(filePath, document) && document.FindValue(section, key, found);
  value = present ? found : IniDocument::TrimTrailingBlanks(defaultValue);
  // bufferSize 5 keeps at most 4 characters; the returned count is the length kept.
  if (value.size() > bufferSize - 1) value.resize(bufferSize - 1);
  return static_cast<uint32_t>(value.size());
}

}  // namespace platform
