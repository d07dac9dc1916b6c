/*
 * Converts between UTF-8 bytes, UTF-16 units (native or little-endian bytes) and wide text, under
 * an InvalidText policy for ill-formed input. Wide text is UTF-16 where wchar_t is 2 bytes and one
 * code point per element otherwise; AppendWide and ToUtf16Units handle both. Under kPreserve each
 * undecodable UTF-8 byte b becomes U+DC00 + b, and EncodeUtf8 turns such elements back into the
 * raw byte, so HostToWide followed by WideToHost gives back any host byte string. Every converter
 * clears its output first, and on kFail clears it again and returns false.
 */
#include "platform/TextCodec.h"

namespace platform {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
// Only bytes 0x80 to 0xFF are ever escaped, since a byte below 0x80 always decodes; 0xFF becomes
// U+DCFF.
constexpr char32_t kEscapeBase = 0xDC00;  // an undecodable byte b (>= 0x80) is U+DC00 + b

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsEscapedByte(char32_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

// Example: D83D, DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
char32_t JoinPair(char32_t high, char32_t low) { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }

// The end of a conversion that met invalid input under kFail: no output, false.
template <class Output>
bool Refuse(Output& out) {
  // Clearing means a caller never sees output up to the point of failure.
  out.clear();
  return false;
}

// ---------------------------------------------------------------------------------------------
// UTF-8 decoding by the well-formed byte sequences of Unicode (table 3-7): no overlong forms, no
// surrogates, nothing past U+10FFFF.

// Number of bytes of the sequence a lead byte starts; 0 for a byte that starts none.
int SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 would only start overlong two-byte forms, and F5 and above would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Valid range of the second byte for a given lead byte.
bool SecondByteFits(unsigned char lead, unsigned char second) {
  // E0 needs A0 or more (no overlong three-byte form), ED stops at 9F (no surrogates), F0 needs 90
  // or more (no overlong four-byte form) and F4 stops at 8F (nothing past U+10FFFF).
  if (lead == 0xE0) return second >= 0xA0 && second <= 0xBF;
  if (lead == 0xED) return second >= 0x80 && second <= 0x9F;
  if (lead == 0xF0) return second >= 0x90 && second <= 0xBF;
  if (lead == 0xF4) return second >= 0x80 && second <= 0x8F;
  return second >= 0x80 && second <= 0xBF;
}

// Reads the sequence at i. Returns its length with the character in `c`, or 0 with `bad` set to
// the length of the maximal ill-formed subsequence there (at least 1).
size_t ReadSequence(std::string_view s, size_t i, char32_t& c, size_t& bad) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const int length = SequenceLength(lead);
  if (length == 0) {
    bad = 1;
    return 0;
  }
  // The lead keeps its payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  c = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (int k = 1; k < length; ++k) {
    const size_t j = i + k;
    const auto byte = j < s.size() ? static_cast<unsigned char>(s[j]) : 0;
    // Running out of input counts as a misfit, so a truncated "E2 82" at the end reports bad = 2;
    // "E0 80" reports bad = 1 and the 80 is then read as its own bad byte.
    const bool fits = j < s.size() && (k == 1 ? SecondByteFits(lead, byte) : (byte & 0xC0) == 0x80);
    if (!fits) {
      bad = k;
      return 0;
    }
    c = (c << 6) | (byte & 0x3F);
  }
  return length;
}

// Callers pass only values FitsUtf8 accepts or the replacement character, so the four branches
// cover every case.
void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool FitsUtf8(char32_t c) { return !IsSurrogate(c) && c <= kMaxCodePoint; }

// Where wide text is UTF-16 (Windows), a character past U+FFFF takes a surrogate pair.
void AppendWide(char32_t c, std::wstring& out) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (c >= 0x10000 && c <= kMaxCodePoint) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      return;
    }
  }
  // On a 4-byte wchar_t every character, supplementary ones included, takes one element.
  out.push_back(static_cast<wchar_t>(c));
}

}  // namespace

bool DecodeUtf8(std::string_view bytes, InvalidText policy, std::wstring& text) {
  text.clear();
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t c = 0;
    size_t bad = 0;
    const size_t length = ReadSequence(bytes, i, c, bad);
    if (length > 0) {
      AppendWide(c, text);
      i += length;
      continue;
    }
    // For "E2 82 41", kReplace gives one U+FFFD then "A", kReplaceEachByte two U+FFFD, kPreserve
    // U+DCE2 U+DC82.
    switch (policy) {
      case InvalidText::kReplace:
        text.push_back(static_cast<wchar_t>(kReplacementCharacter));
        break;
      case InvalidText::kReplaceEachByte:
        text.append(bad, static_cast<wchar_t>(kReplacementCharacter));
        break;
      case InvalidText::kPreserve:
        for (size_t k = 0; k < bad; ++k) {
          text.push_back(static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(bytes[i + k])));
        }
        break;
      case InvalidText::kFail:
        return Refuse(text);
    }
    // bad is at least 1, so the loop always advances and resumes on the first byte after the
    // ill-formed part.
    i += bad;
  }
  return true;
}

bool EncodeUtf8(std::wstring_view text, InvalidText policy, std::string& bytes, char32_t replacement) {
  bytes.clear();
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    // UTF-16 wide text carries its characters past U+FFFF as pairs, under every policy.
    const bool pairsAreCharacters = sizeof(wchar_t) == 2 || policy != InvalidText::kPreserve;
    if (pairsAreCharacters && IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      c = JoinPair(c, static_cast<char32_t>(text[++i]));
    } else if (policy == InvalidText::kPreserve) {
      if (IsEscapedByte(c)) {
        bytes.push_back(static_cast<char>(c - kEscapeBase));
        continue;
      }
    }
    // Surrogates and values past U+10FFFF fail; under kPreserve an unescaped surrogate gets the
    // replacement.
    if (FitsUtf8(c)) {
      AppendUtf8(c, bytes);
      continue;
    }
    if (policy == InvalidText::kFail) return Refuse(bytes);
    AppendUtf8(replacement, bytes);
  }
  return true;
}

bool DecodeUtf16(std::u16string_view units, InvalidText policy, std::wstring& text) {
  text.clear();
  text.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    // Lone surrogates are copied as they are under kPreserve, so EncodeUtf16 with kPreserve gives
    // the same units back.
    const char32_t c = units[i];
    if (IsHighSurrogate(c) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      AppendWide(JoinPair(c, units[++i]), text);
      continue;
    }
    if (!IsSurrogate(c) || policy == InvalidText::kPreserve) {
      text.push_back(static_cast<wchar_t>(c));
      continue;
    }
    if (policy == InvalidText::kFail) return Refuse(text);
    text.push_back(static_cast<wchar_t>(kReplacementCharacter));
  }
  return true;
}

size_t ToUtf16Units(wchar_t wide, InvalidText policy, char16_t (&units)[2]) {
  const auto c = static_cast<char32_t>(wide);
  const bool representable = c <= kMaxCodePoint && (!IsSurrogate(c) || policy == InvalidText::kPreserve);
  if (!representable) {
    if (policy == InvalidText::kFail) return 0;
    units[0] = static_cast<char16_t>(kReplacementCharacter);
    return 1;
  }
  if (c < 0x10000) {
    units[0] = static_cast<char16_t>(c);
    return 1;
  }
  // Example U+1F600: 0xF600 >> 10 = 0x3D gives D83D and 0xF600 & 0x3FF = 0x200 gives DE00.
  units[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
  units[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  return 2;
}

bool EncodeUtf16(std::wstring_view text, InvalidText policy, std::u16string& units) {
  units.clear();
  units.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<char32_t>(text[i]);
    // A pair already in the text is copied unit for unit; on a 4-byte wchar_t this keeps such
    // elements as they came from DecodeUtf16 under kPreserve.
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      units.push_back(static_cast<char16_t>(c));
      units.push_back(static_cast<char16_t>(text[++i]));
      continue;
    }
    char16_t pair[2];
    const size_t count = ToUtf16Units(text[i], policy, pair);
    if (count == 0) return Refuse(units);
    units.append(pair, count);
  }
  return true;
}

bool DecodeUtf16Le(std::string_view bytes, InvalidText policy, std::wstring& text) {
  // An odd trailing byte is dropped: 5 bytes give 2 units.
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    // Little-endian: the first byte of each pair is the low half.
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  return DecodeUtf16(units, policy, text);
}

bool EncodeUtf16Le(std::wstring_view text, InvalidText policy, std::string& bytes) {
  std::u16string units;
  if (!EncodeUtf16(text, policy, units)) return Refuse(bytes);
  bytes.assign(units.size() * 2, '\0');
  for (size_t i = 0; i < units.size(); ++i) {
    bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return true;
}

std::wstring HostToWide(std::string_view bytes) {
  std::wstring text;
  // The result is ignored because DecodeUtf8 and EncodeUtf8 return false only under kFail.
  DecodeUtf8(bytes, InvalidText::kPreserve, text);
  return text;
}

std::string WideToHost(std::wstring_view text) {
  std::string bytes;
  EncodeUtf8(text, InvalidText::kPreserve, bytes);
  return bytes;
}

}  // namespace platform
