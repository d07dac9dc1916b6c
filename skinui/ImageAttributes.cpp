/*
 * Parses image attribute strings into layers. Parse scans key='value' pairs and collects them in a
 * Pending layer. A file key on a layer that already has a file closes that layer. A closed layer
 * is kept only if it has a file and nothing marked it bad. Apply interprets each value and uses
 * ParseFour for the rectangle keys.
 */
#include "skinui/ImageAttributes.h"

#include <cwctype>

#include "commonlib/util/StringUtils.h"

namespace skinui {

namespace {

// Four comma-separated integers within the limit, nothing else.
std::optional<Rect> ParseFour(std::wstring_view text) {
  int values[4] = {};
  size_t at = 0;
  // For example, '3, -4,5 ,6' gives {3,-4,5,6}. Parsing fails on '1,2,3' at the missing fourth
  // value, on '-,1,2,3' because there are no digits, and on a blank between a minus and its
  // digits.
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != L',') return std::nullopt;
      ++at;
    }
    while (at < text.size() && text[at] == L' ') ++at;
    bool negative = false;
    if (at < text.size() && text[at] == L'-') {
      negative = true;
      ++at;
    }
    const size_t start = at;
    long long value = 0;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9') {
      value = value * 10 + (text[at] - L'0');
      // Checking after every digit keeps the value within kLimit, so the cast to int below cannot
      // overflow.
      if (value > ImageAttributes::kLimit) return std::nullopt;
      ++at;
    }
    if (at == start) return std::nullopt;
    while (at < text.size() && text[at] == L' ') ++at;
    values[i] = static_cast<int>(negative ? -value : value);
  }
  if (at != text.size()) return std::nullopt;
  return Rect{values[0], values[1], values[2], values[3]};
}

struct Pending {
  ImageLayer layer;
  bool hasFile = false;
  bool bad = false;
};

void Apply(Pending& pending, std::wstring_view key, std::wstring_view value) {
  if (key == L"file") {
    pending.hasFile = true;
    pending.layer.file = WideToUtf8(std::wstring(value));
    if (value.empty()) pending.bad = true;
    return;
  }
  if (key != L"dest" && key != L"source" && key != L"corner") return;
  const std::optional<Rect> four = ParseFour(value);
  if (!four) {
    pending.bad = true;
    return;
  }
  if (key == L"dest") pending.layer.dest = four;
  if (key == L"source") pending.layer.source = four;
  if (key == L"corner") {
    // Negative insets are still stored, but the bad flag drops the layer.
    if (four->left < 0 || four->top < 0 || four->right < 0 || four->bottom < 0) pending.bad = true;
    pending.layer.corner = {four->left, four->top, four->right, four->bottom};
  }
}

}  // namespace

std::vector<ImageLayer> ImageAttributes::Parse(std::wstring_view text) {
  std::vector<ImageLayer> layers;
  Pending pending;
  auto finish = [&] {
    if (pending.hasFile && !pending.bad) layers.push_back(pending.layer);
    pending = Pending{};
  };
  size_t at = 0;
  while (at < text.size()) {
    if (std::iswspace(text[at])) {
      ++at;
      continue;
    }
    const size_t keyStart = at;
    while (at < text.size() && text[at] != L'=' && !std::iswspace(text[at])) ++at;
    const std::wstring_view key = text.substr(keyStart, at - keyStart);
    // The quote must follow the equals sign directly, so key = 'v' or a bare value counts as
    // malformed.
    const bool quoted = at + 1 < text.size() && text[at] == L'=' && (text[at + 1] == L'\'' || text[at + 1] == L'"');
    if (!quoted) {
      // Not key='value': the layer is unusable; go on after the next blank.
      pending.bad = true;
      while (at < text.size() && !std::iswspace(text[at])) ++at;
      continue;
    }
    const wchar_t quote = text[at + 1];
    const size_t valueStart = at + 2;
    const size_t valueEnd = text.find(quote, valueStart);
    // An unclosed quote ends the scan; the current layer is dropped, while layers already finished
    // are kept.
    if (valueEnd == std::wstring_view::npos) {
      pending.bad = true;
      break;
    }
    // Keys seen before a layer's file still belong to that layer; only a second file finishes it.
    if (key == L"file" && pending.hasFile) finish();
    Apply(pending, key, text.substr(valueStart, valueEnd - valueStart));
    at = valueEnd + 1;
  }
  finish();
  return layers;
}

}  // namespace skinui
