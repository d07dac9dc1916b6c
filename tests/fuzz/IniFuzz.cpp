// Fuzz target for the INI profile reader: the bytes are a profile file, read through the file the
// way the profile functions read it. Properties: every section and key the document holds is
// found again by name (any case), with the first value of that name; the profile function gives
// the same value cut to its buffer; the file's text saved as UTF-16LE reads the same.

#include <cstdint>
#include <fstream>
#include <string>

#include "commonlib/util/StringUtils.h"
#include "platform/Ini.h"
#include "platform/IniDocument.h"
#include "platform/TextCodec.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr char kName[] = "Ini";
constexpr uint32_t kSmallBuffer = 8;

// ASCII letters only: the case of other letters depends on the locale's tables.
std::wstring Upper(const std::wstring& text) {
  std::wstring upper = text;
  for (auto& c : upper) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return upper;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fuzzsupport::Broken(kName, "cannot write the profile");
}

std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = fuzzsupport::Bytes(data, size);
  const auto& scratch = fuzzsupport::Scratch::Get();
  WriteFile(scratch.HostFile("profile.ini"), bytes);
  const std::wstring path = scratch.WindowsFile(L"profile.ini");

  platform::IniDocument loaded;
  if (!platform::IniDocument::Load(path, loaded)) fuzzsupport::Broken(kName, "a written profile does not load");
  const platform::IniDocument document = platform::IniDocument::FromBytes(bytes);
  if (loaded.SectionNames() != document.SectionNames()) fuzzsupport::Broken(kName, "file and bytes read apart");

  // At most a few names per input are read back through the file: each read parses it whole.
  int fileReads = 0;
  for (const std::wstring& section : document.SectionNames()) {
    const auto* entries = document.FindSection(section);
    if (entries == nullptr || document.FindSection(Upper(section)) == nullptr) {
      fuzzsupport::Broken(kName, "section not found by its name: " + Narrow(section));
    }
    // Only the first section of a name counts.
    if (document.FindSection(section) != entries) fuzzsupport::Broken(kName, "section lookup unstable");
    for (const auto& [key, value] : *entries) {
      std::wstring first;
      if (!document.FindValue(section, Upper(key), first)) fuzzsupport::Broken(kName, "key not found: " + Narrow(key));
      if (key != platform::IniDocument::TrimBlanks(key)) fuzzsupport::Broken(kName, "key keeps blanks");
      if (fileReads++ >= 4) continue;
      std::wstring read;
      const uint32_t count = platform::ReadProfileString(section, key, L"default", read, kSmallBuffer, path);
      const std::wstring cut = first.substr(0, kSmallBuffer - 1);
      if (read != cut || count != cut.size()) {
        fuzzsupport::Broken(kName, "profile function disagrees for key " + Narrow(key));
      }
    }
  }

  // The same text as UTF-16LE with its mark reads as the same document.
  std::wstring text;
  const std::string_view view(bytes);
  if (view.substr(0, 2) == "\xFF\xFE") return 0;
  platform::DecodeUtf8(view.substr(view.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0),
                       platform::InvalidText::kReplaceEachByte, text);
  std::string units;
  if (!platform::EncodeUtf16Le(text, platform::InvalidText::kReplace, units)) return 0;
  const platform::IniDocument wide = platform::IniDocument::FromBytes("\xFF\xFE" + units);
  if (wide.SectionNames() != document.SectionNames()) fuzzsupport::Broken(kName, "UTF-16 text reads other sections");
  for (const std::wstring& section : document.SectionNames()) {
    if (*wide.FindSection(section) != *document.FindSection(section)) {
      fuzzsupport::Broken(kName, "UTF-16 text reads other keys in " + Narrow(section));
    }
  }
  return 0;
}
