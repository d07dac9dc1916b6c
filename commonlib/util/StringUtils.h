#pragma once
// String and encoding helpers. Texts are wide strings (std::wstring, UTF-32 on this host); UTF-8
// only on the wire and in JSON; the system code page is UTF-8 here. UTF-16 appears only at byte
// boundaries (WideToUtf16 / Utf16ToWide).

#include <cstdarg>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

// Named entry points of platform/TextCodec. Invalid input never fails: an ill-formed UTF-8
// sequence becomes one U+FFFD; what UTF-8 cannot carry becomes U+FFFD (WideToUtf8) or the code
// page's default character, a space (WideToAnsi).
std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// UTF-16 code units <-> wide strings, for binary forms and counts given in UTF-16 units. Lone
// surrogates survive both ways; a value past U+10FFFF is written as U+FFFD.
std::u16string WideToUtf16(const std::wstring& text);
std::wstring Utf16ToWide(const std::u16string& text);

// printf-style formatting with the formats as Windows writes them: in FormatW "%s" is a wide
// string and "%S" a narrow one; in FormatA the reverse. "%I64d", "%I64u", "%I64x" are 64-bit.
// Arguments for "%s" in FormatW are const wchar_t*; for "%s" in FormatA const char*.
std::wstring FormatW(const wchar_t* format, ...);
std::wstring FormatWV(const wchar_t* format, va_list args);
std::string FormatA(const char* format, ...);
std::string FormatAV(const char* format, va_list args);

std::string IntToString(int32_t value);
std::string UIntToString(uint32_t value);

// C run-time semantics: leading white space, optional sign, decimal digits; 0 when none.
int32_t ToInt(const std::wstring& text);
int64_t ToInt64(const std::wstring& text);

std::wstring ToLower(const std::wstring& text);
void Trim(std::wstring& text);

std::wstring ReplaceAll(const std::wstring& source, const std::wstring& from, const std::wstring& to);

void Split(const std::wstring& text, const wchar_t* separator, std::vector<std::wstring>& segments);
void SplitBySemicolon(const std::wstring& text, std::list<std::wstring>& segments);
void SplitBySemicolon(const std::string& text, std::vector<std::string>& segments);
