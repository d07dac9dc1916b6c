/*
 * Parses profile text into an ordered list of sections, each holding its entries in file order,
 * and looks names up in it. Load reads a whole file through File, FromBytes picks the decoding
 * from the byte-order mark, and FromText splits the lines and builds the sections. Duplicate
 * sections and keys are all kept, and FindSection and FindValue return the first match, comparing
 * trimmed names without regard to case.
 */
#include "platform/IniDocument.h"

#include <cwctype>
#include <string_view>

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/TextCodec.h"

namespace platform {

namespace {

constexpr int64_t kMaxFileSize = 16 * 1024 * 1024;  // far beyond any profile file we read

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Only a pair of the same quote character is removed, so 'a' becomes a while "a' stays as it is; a
// value shorter than two characters is returned unchanged, so a lone quote is not taken as both
// ends.
std::wstring StripQuotes(const std::wstring& value) {
  if (value.size() < 2) return value;
  const wchar_t first = value.front();
  if ((first == L'"' || first == L'\'') && value.back() == first) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::wstring IniDocument::TrimBlanks(const std::wstring& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::wstring IniDocument::TrimTrailingBlanks(const std::wstring& text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  return text.substr(0, end);
}

// Each character is compared through towlower, which for characters beyond ASCII depends on the
// current C locale; strings of different length never match.
bool IniDocument::EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) {
      return false;
    }
  }
  return true;
}

IniDocument IniDocument::FromBytes(const std::string& bytes) {
  // The profile reader never fails on a bad file: what does not decode reads as U+FFFD.
  const std::string_view view(bytes);
  std::wstring text;
  // The UTF-16LE mark is checked first; the UTF-8 mark is only skipped when present, and text
  // without any mark is decoded as UTF-8.
  if (view.substr(0, 2) == "\xFF\xFE") {
    DecodeUtf16Le(view.substr(2), InvalidText::kReplace, text);
    return FromText(text);
  }
  const bool utf8Mark = view.substr(0, 3) == "\xEF\xBB\xBF";
  DecodeUtf8(view.substr(utf8Mark ? 3 : 0), InvalidText::kReplaceEachByte, text);
  return FromText(text);
}

IniDocument IniDocument::FromText(const std::wstring& text) {
  IniDocument document;
  Section* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    // Both \r and \n end a line, so a \r\n pair leaves an empty line between them, which the
    // empty-line check then drops.
    size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = TrimBlanks(text.substr(start, end - start));
    start = end + 1;
    // A line is a comment only when ';' is its first non-blank character.
    if (line.empty() || line[0] == L';') continue;
    if (line[0] == L'[') {
      // The name ends at the first ']', or at the line's end when there is none, so "[ Main" gives
      // the section Main; any text after ']' is ignored.
      const size_t close = line.find(L']');
      const size_t nameEnd = close == std::wstring::npos ? line.size() : close;
      document.m_sections.push_back(Section{TrimBlanks(line.substr(1, nameEnd - 1)), {}});
      current = &document.m_sections.back();
      continue;
    }
    // Lines that come before the first section header are dropped.
    if (current == nullptr) continue;
    const size_t equals = line.find(L'=');
    // A line without '=' is kept as a key with an empty value, so FindValue still finds it.
    if (equals == std::wstring::npos) {
      current->entries.emplace_back(line, std::wstring());
      continue;
    }
    // Only the first '=' splits the line, so "a = b=c" gives the key a and the value b=c; quotes
    // are stripped after trimming, so blanks inside the quotes survive.
    current->entries.emplace_back(TrimBlanks(line.substr(0, equals)),
                                  StripQuotes(TrimBlanks(line.substr(equals + 1))));
  }
  return document;
}

bool IniDocument::Load(const std::wstring& path, IniDocument& document) {
  FileOpenOptions options;
  options.access = FileAccess::kRead;
  File file = File::Open(path, options);
  int64_t length = 0;
  if (!file.IsValid() || !file.GetLength(length)) return false;
  // The size cap rejects a larger file before the buffer is allocated, and it also keeps the
  // length within the uint32_t count passed to Read.
  if (length > kMaxFileSize) {
    SetLastSystemError(kErrorNotEnoughMemory);
    return false;
  }
  std::string bytes(static_cast<size_t>(length), '\0');
  uint32_t done = 0;
  if (!file.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), done)) return false;
  // If the file ends sooner than its earlier length said, only the bytes Read delivered are kept.
  bytes.resize(done);
  document = FromBytes(bytes);
  return true;
}

const IniDocument::Entries* IniDocument::FindSection(const std::wstring& name) const {
  // The wanted name is trimmed the same way FromText trimmed the stored names.
  const std::wstring wanted = TrimBlanks(name);
  for (const auto& section : m_sections) {
    if (EqualNoCase(section.name, wanted)) return &section.entries;
  }
  return nullptr;
}

std::vector<std::wstring> IniDocument::SectionNames() const {
  std::vector<std::wstring> names;
  for (const auto& section : m_sections) names.push_back(section.name);
  return names;
}

bool IniDocument::FindValue(const std::wstring& section, const std::wstring& key,
                            std::wstring& value) const {
  const Entries* entries = FindSection(section);
  if (entries == nullptr) return false;
  const std::wstring wanted = TrimBlanks(key);
  for (const auto& [name, text] : *entries) {
    if (!EqualNoCase(name, wanted)) continue;
    value = text;
    return true;
  }
  return false;
}

}  // namespace platform
