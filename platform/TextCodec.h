#pragma once
// Every conversion between wide text (std::wstring: UTF-32 on Linux, UTF-16 on Windows) and the forms at the edges:
// UTF-8 (the wire, JSON, the system code page, host names), UTF-16 code units, and UTF-16LE bytes
// (binary forms, profile files, the file logger). Each caller says what happens to input that is
// not valid in its source form.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr char32_t kReplacementCharacter = 0xFFFD;

enum class InvalidText {
  // One replacement character for each maximal ill-formed subsequence: a stray or impossible
  // byte is one, a truncated sequence is one (as the Windows converters do).
  kReplace,
  // One replacement character for each byte of an ill-formed UTF-8 sequence. Where an
  // ill-formed sequence is always one unit (UTF-16, wide text) the same as kReplace.
  kReplaceEachByte,
  // Lossless: an ill-formed UTF-8 byte b decodes to U+DC00 + b (U+DC80..U+DCFF) and encodes back
  // to b; a lone UTF-16 surrogate stays as it is. What the target cannot hold at all (a value
  // past U+10FFFF, a surrogate other than an escaped byte in UTF-8) becomes the replacement.
  kPreserve,
  // The conversion fails: the function returns false and its output is empty.
  kFail,
};

// UTF-8 -> wide. A NUL byte is a character like any other.
bool DecodeUtf8(std::string_view bytes, InvalidText policy, std::wstring& text);

// Wide -> UTF-8. A UTF-16 pair inside the wide text (text that crossed a UTF-16 boundary
// unchanged) is one character, except under kPreserve, where U+DC80..U+DCFF are escaped bytes and
// no surrogate is paired. `replacement` stands for what UTF-8 cannot carry.
bool EncodeUtf8(std::wstring_view text, InvalidText policy, std::string& bytes,
                char32_t replacement = kReplacementCharacter);

// UTF-16 code units -> wide: a high surrogate followed by a low one is one character.
bool DecodeUtf16(std::u16string_view units, InvalidText policy, std::wstring& text);

// Wide -> UTF-16 code units: characters past U+FFFF become a surrogate pair, a value past
// U+10FFFF the replacement character (kFail: fails). A UTF-16 pair inside the wide text is
// written as it stands.
bool EncodeUtf16(std::wstring_view text, InvalidText policy, std::u16string& units);

// The UTF-16 units of one character, a surrogate taken alone: their number (1 or 2), or 0 when
// the policy is kFail and the character has no UTF-16 form.
size_t ToUtf16Units(wchar_t c, InvalidText policy, char16_t (&units)[2]);

// UTF-16LE bytes, as DecodeUtf16 / EncodeUtf16. An odd last byte is dropped.
bool DecodeUtf16Le(std::string_view bytes, InvalidText policy, std::wstring& text);
bool EncodeUtf16Le(std::wstring_view text, InvalidText policy, std::string& bytes);

// Texts at the host boundary: file names, environment values and /proc entries are bytes that
// are normally UTF-8. They convert with kPreserve, so any host name survives a round trip through
// a wide string.
std::wstring HostToWide(std::string_view bytes);
std::string WideToHost(std::wstring_view text);

}  // namespace platform
