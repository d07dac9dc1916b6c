// Fuzz target for the image attribute strings of the skins: the bytes are one attribute value
// of a layout (UTF-8). Properties: every layer kept has a file and numbers within the limit,
// corners not negative; no more layers than "file" keys; the kept layers written back as an
// attribute string read as the same layers.

#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/util/StringUtils.h"
#include "skinui/ImageAttributes.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr char kName[] = "ImageAttributes";

bool Within(const skinui::Rect& r, int low) {
  for (int v : {r.left, r.top, r.right, r.bottom}) {
    if (v < low || v > skinui::ImageAttributes::kLimit) return false;
  }
  return true;
}

std::wstring Four(const skinui::Rect& r) {
  return std::to_wstring(r.left) + L"," + std::to_wstring(r.top) + L"," + std::to_wstring(r.right) + L"," +
         std::to_wstring(r.bottom);
}

// The layer as the code that formats attribute strings writes it.
std::wstring Written(const skinui::ImageLayer& layer) {
  const std::wstring file = Utf8ToWide(layer.file);
  const wchar_t quote = file.find(L'\'') == std::wstring::npos ? L'\'' : L'"';
  std::wstring text = L"file=" + std::wstring(1, quote) + file + std::wstring(1, quote);
  if (layer.dest) text += L" dest='" + Four(*layer.dest) + L"'";
  if (layer.source) text += L" source='" + Four(*layer.source) + L"'";
  const skinui::Edges& c = layer.corner;
  text += L" corner='" + Four({c.left, c.top, c.right, c.bottom}) + L"' ";
  return text;
}

size_t Count(const std::wstring& text, const std::wstring& word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::wstring::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = Utf8ToWide(fuzzsupport::Bytes(data, size));
  const std::vector<skinui::ImageLayer> layers = skinui::ImageAttributes::Parse(text);
  if (layers.size() > Count(text, L"file")) fuzzsupport::Broken(kName, "more layers than files");
  std::wstring written;
  for (const auto& layer : layers) {
    if (layer.file.empty()) fuzzsupport::Broken(kName, "a layer without a file");
    if ((layer.dest && !Within(*layer.dest, -skinui::ImageAttributes::kLimit)) ||
        (layer.source && !Within(*layer.source, -skinui::ImageAttributes::kLimit))) {
      fuzzsupport::Broken(kName, "a rectangle beyond the limit");
    }
    const skinui::Edges& c = layer.corner;
    if (!Within({c.left, c.top, c.right, c.bottom}, 0)) fuzzsupport::Broken(kName, "a corner out of range");
    written += Written(layer);
  }
  if (skinui::ImageAttributes::Parse(written) != layers) {
    fuzzsupport::Broken(kName, "written layers read back otherwise: " + WideToUtf8(written));
  }
  return 0;
}
