#pragma once
// The parsed form of an INI profile text, by the rules of the Windows profile functions (see
// Ini.h). Read by the profile reader and the registry file of the Linux build; the registry view
// uses its blank rules on every host.

#include <string>
#include <utility>
#include <vector>

namespace platform {

class IniDocument {
 public:
  using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

  // Bytes of a file: UTF-16LE after FF FE, else UTF-8 (a leading EF BB BF is skipped).
  static IniDocument FromBytes(const std::string& bytes);
  static IniDocument FromText(const std::wstring& text);
  // False (last error set) when the file cannot be read.
  static bool Load(const std::wstring& path, IniDocument& document);

  // The first section of that name (case-insensitive); null when there is none.
  const Entries* FindSection(const std::wstring& name) const;
  std::vector<std::wstring> SectionNames() const;
  // The first key of that name in the first section of that name.
  bool FindValue(const std::wstring& section, const std::wstring& key, std::wstring& value) const;

  static bool EqualNoCase(const std::wstring& a, const std::wstring& b);
  static std::wstring TrimBlanks(const std::wstring& text);
  // A default value as the profile functions give it: without its trailing blanks.
  static std::wstring TrimTrailingBlanks(const std::wstring& text);

 private:
  struct Section {
    std::wstring name;
    Entries entries;
  };
  std::vector<Section> m_sections;
};

}  // namespace platform
