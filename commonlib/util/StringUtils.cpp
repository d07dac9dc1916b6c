/*
 * Converts text between wide, narrow and UTF-16 strings through the platform codec. It also
 * provides a printf-style formatter, clamped integer parsing, and split, trim and replace helpers.
 * FormatW and FormatA both end in FormatGeneric, which copies the va_list into a VaArgs and walks
 * the format. ParseSpec reads each conversion's flags, width, precision and size, and RenderOne
 * renders it. Strings and characters are built here and converted between widths with AnsiToWide
 * or WideToAnsi. Numbers go through the host printf one conversion at a time. Any conversion that
 * fails to parse or render makes the whole result empty.
 */
#include "commonlib/util/StringUtils.h"

#include <climits>
#include <cstdio>
#include <cwctype>

#include "platform/TextCodec.h"

namespace {

// ---------------------------------------------------------------------------------------------
// printf-style formatting with the conversions as the original platform reads them. Each
// conversion is fetched and rendered on its own, so strings never pass through the locale's
// multibyte converter and there is no length limit.

template <class Char>
struct Spec {
  // Kept verbatim so BuildHostSpec can pass them on to the host printf.
  std::basic_string<Char> flags;
  // -1 means no width or precision was given; Pad and RenderHost both test for this.
  int width = -1;
  int precision = -1;
  bool leftAlign = false;
  // kNarrow is never set by ParseSize; kLong, kWide and kShort choose the string width in
  // WantsWide.
  enum Size { kDefault, kShort, kChar, kLong, kLongLong, kSizeT, kNarrow, kWide } size = kDefault;
  // Stays 0 when the format ends early, and ParseSpec then fails.
  Char conversion = 0;
};

// Wrapping the va_list lets every helper take it by reference, so each va_arg advances one shared
// position, even where va_list is an array type.
struct VaArgs {
  va_list ap;
};

template <class Char>
struct Traits;

// Wide output: narrow arguments are widened with AnsiToWide.
template <>
struct Traits<wchar_t> {
  // In a wide format "%s" is wide; "%S" the other width.
  static bool StringIsWide(wchar_t conversion) { return conversion == L's' || conversion == L'c'; }
  static std::wstring FromWide(const std::wstring& s) { return s; }
  static std::wstring FromNarrow(const std::string& s) { return AnsiToWide(s); }
  // vswprintf returns a negative value when the buffer is too small, and RenderHost treats that as
  // a reason to grow the buffer.
  static int Print(wchar_t* buffer, size_t size, const wchar_t* spec, ...) {
    va_list ap;
    va_start(ap, spec);
    const int n = vswprintf(buffer, size, spec, ap);
    va_end(ap);
    return n;
  }
};

// Narrow output: in a narrow format "%s" is narrow and "%S" is wide, the reverse of the wide
// traits.
template <>
struct Traits<char> {
  static bool StringIsWide(char conversion) { return conversion == 'S' || conversion == 'C'; }
  static std::string FromWide(const std::wstring& s) { return WideToAnsi(s); }
  static std::string FromNarrow(const std::string& s) { return s; }
  // vsnprintf returns the full length it needed. RenderHost's n < capacity test catches a
  // truncated result as well.
  static int Print(char* buffer, size_t size, const char* spec, ...) {
    va_list ap;
    va_start(ap, spec);
    const int n = vsnprintf(buffer, size, spec, ap);
    va_end(ap);
    return n;
  }
};

// '*' takes the value from the arguments and may be negative. A digit run over INT_MAX / 4 returns
// false with p still on a digit. ParseSpec then takes that digit as the conversion, and RenderOne
// rejects it.
template <class Char>
bool ParseNumber(const Char*& p, int& value, VaArgs& args) {
  if (*p == '*') {
    value = va_arg(args.ap, int);
    ++p;
    return true;
  }
  if (*p < '0' || *p > '9') return false;
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    if (v > INT_MAX / 4) return false;  // absurd widths are a format error
    ++p;
  }
  value = static_cast<int>(v);
  return true;
}

// Consumes a length modifier if there is one. Anything else is left for ParseSpec to read as the
// conversion.
template <class Char>
void ParseSize(const Char*& p, Spec<Char>& spec) {
  using S = Spec<Char>;
  switch (*p) {
    case 'h':
      ++p;
      spec.size = S::kShort;
      if (*p == 'h') {
        ++p;
        spec.size = S::kChar;
      }
      return;
    case 'l':
      ++p;
      spec.size = S::kLong;  // 32-bit, as "long" is there
      if (*p == 'l') {
        ++p;
        spec.size = S::kLongLong;
      }
      return;
    case 'w':
      ++p;
      spec.size = S::kWide;
      return;
    case 'q':
    case 'j':
      ++p;
      spec.size = S::kLongLong;
      return;
    case 'z':
    case 't':
      ++p;
      spec.size = S::kSizeT;
      return;
    case 'L':
      ++p;  // long double is double there
      return;
    // A bare "I" means pointer-sized and is read as 64-bit. "I32" keeps the plain int size.
    case 'I':
      ++p;
      if (p[0] == '6' && p[1] == '4') {
        p += 2;
        spec.size = S::kLongLong;
      } else if (p[0] == '3' && p[1] == '2') {
        p += 2;
        spec.size = S::kDefault;
      } else {
        spec.size = S::kSizeT;
      }
      return;
    default:
      return;
  }
}

// Parses one conversion after the '%'. Returns false for a format the original platform rejects.
template <class Char>
bool ParseSpec(const Char*& p, Spec<Char>& spec, VaArgs& args) {
  while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') {
    if (*p == '-') spec.leftAlign = true;
    spec.flags.push_back(*p++);
  }
  // A negative '*' width means left alignment, as in printf: a width of -5 becomes leftAlign with
  // width 5.
  if (ParseNumber(p, spec.width, args) && spec.width < 0) {
    spec.leftAlign = true;
    spec.width = -spec.width;
  }
  // A '.' with no digits means precision 0. A negative '*' precision is passed on to printf, which
  // treats it as if none were given.
  if (*p == '.') {
    ++p;
    spec.precision = 0;
    ParseNumber(p, spec.precision, args);
  }
  ParseSize(p, spec);
  spec.conversion = *p;
  if (*p == 0) return false;
  ++p;
  return true;
}

template <class Char>
std::basic_string<Char> Pad(std::basic_string<Char> text, const Spec<Char>& spec) {
  if (spec.width < 0 || text.size() >= static_cast<size_t>(spec.width)) return text;
  const size_t fill = spec.width - text.size();
  if (spec.leftAlign) return text.append(fill, Char(' '));
  return std::basic_string<Char>(fill, Char(' ')) + text;
}

// 'h' forces narrow, while 'l' and 'w' force wide. Otherwise the conversion letter decides through
// the traits of the format's character type.
template <class Char>
bool WantsWide(const Spec<Char>& spec) {
  using S = Spec<Char>;
  if (spec.size == S::kShort) return false;
  if (spec.size == S::kLong || spec.size == S::kWide) return true;
  return Traits<Char>::StringIsWide(spec.conversion);
}

template <class Char>
std::basic_string<Char> RenderString(const Spec<Char>& spec, VaArgs& args) {
  std::basic_string<Char> text;
  if (WantsWide(spec)) {
    const wchar_t* s = va_arg(args.ap, const wchar_t*);
    // A null argument prints "(null)". Precision cuts the source before any width conversion, so
    // it counts source characters.
    std::wstring value = s ? std::wstring(s) : std::wstring(L"(null)");
    if (spec.precision >= 0 && value.size() > static_cast<size_t>(spec.precision)) {
      value.resize(spec.precision);
    }
    text = Traits<Char>::FromWide(value);
  } else {
    const char* s = va_arg(args.ap, const char*);
    std::string value = s ? std::string(s) : std::string("(null)");
    if (spec.precision >= 0 && value.size() > static_cast<size_t>(spec.precision)) {
      value.resize(spec.precision);
    }
    text = Traits<Char>::FromNarrow(value);
  }
  return Pad(text, spec);
}

template <class Char>
std::basic_string<Char> RenderChar(const Spec<Char>& spec, VaArgs& args) {
  // Reads an int, because character arguments are promoted to int when passed through "...".
  const int value = va_arg(args.ap, int);
  std::basic_string<Char> text;
  if (WantsWide(spec)) {
    text = Traits<Char>::FromWide(std::wstring(1, static_cast<wchar_t>(value)));
  } else {
    text = Traits<Char>::FromNarrow(std::string(1, static_cast<char>(value)));
  }
  return Pad(text, spec);
}

// Always emits "*.*" so width and precision travel as arguments. For example, flags "0", size "ll"
// and 'd' give "%0*.*lld".
template <class Char>
std::basic_string<Char> BuildHostSpec(const Spec<Char>& spec, const char* size) {
  std::basic_string<Char> out(1, Char('%'));
  out += spec.flags;
  out += Char('*');
  out += Char('.');
  out += Char('*');
  for (const char* s = size; *s; ++s) out.push_back(Char(*s));
  out.push_back(spec.conversion);
  return out;
}

// Renders one numeric conversion with the host's printf, growing the buffer until it fits.
template <class Char, class T>
bool RenderHost(const Spec<Char>& spec, const char* size, T value, std::basic_string<Char>& out) {
  const std::basic_string<Char> hostSpec = BuildHostSpec(spec, size);
  // A left-aligned field is passed as a negative width, which printf reads as the '-' flag.
  const int width = spec.leftAlign ? -spec.width : spec.width;
  // The first guess covers width and precision plus 64. Each retry quadruples it, for up to 8
  // attempts: width 10 starts at 74, then 296.
  size_t capacity = 64 + static_cast<size_t>(spec.width > 0 ? spec.width : 0) +
                    static_cast<size_t>(spec.precision > 0 ? spec.precision : 0);
  for (int attempt = 0; attempt < 8; ++attempt, capacity *= 4) {
    std::basic_string<Char> buffer(capacity, Char(0));
    const int n = Traits<Char>::Print(buffer.data(), capacity, hostSpec.c_str(), width,
                                      spec.precision, value);
    if (n >= 0 && static_cast<size_t>(n) < capacity) {
      out.append(buffer.data(), n);
      return true;
    }
  }
  return false;
}

// Only d and i read signed values. Short and char sizes read an int or unsigned, because those
// arguments arrive promoted, and "h" or "hh" makes printf narrow them again. Size_t sizes read 64
// bits.
template <class Char>
bool RenderInteger(const Spec<Char>& spec, VaArgs& args, std::basic_string<Char>& out) {
  using S = Spec<Char>;
  const bool isSigned = spec.conversion == 'd' || spec.conversion == 'i';
  switch (spec.size) {
    case S::kLongLong:
    case S::kSizeT:
      if (isSigned) return RenderHost(spec, "ll", va_arg(args.ap, long long), out);
      return RenderHost(spec, "ll", va_arg(args.ap, unsigned long long), out);
    case S::kShort:
      if (isSigned) return RenderHost(spec, "h", va_arg(args.ap, int), out);
      return RenderHost(spec, "h", va_arg(args.ap, unsigned), out);
    case S::kChar:
      if (isSigned) return RenderHost(spec, "hh", va_arg(args.ap, int), out);
      return RenderHost(spec, "hh", va_arg(args.ap, unsigned), out);
    default:
      if (isSigned) return RenderHost(spec, "", va_arg(args.ap, int), out);
      return RenderHost(spec, "", va_arg(args.ap, unsigned), out);
  }
}

template <class Char>
bool RenderOne(const Spec<Char>& spec, VaArgs& args, std::basic_string<Char>& out) {
  switch (spec.conversion) {
    case 's':
    case 'S':
      out += RenderString(spec, args);
      return true;
    case 'c':
    case 'C':
      out += RenderChar(spec, args);
      return true;
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      return RenderInteger(spec, args, out);
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      // float arguments arrive promoted to double, and the 'L' modifier was dropped by ParseSize,
      // so a double is always read.
      return RenderHost(spec, "", va_arg(args.ap, double), out);
    case 'p':
      return RenderHost(spec, "", va_arg(args.ap, void*), out);
    case '%':
      out.push_back(Char('%'));
      return true;
    default:
      // The '%' case covers forms such as "%5%" that reach ParseSpec; a bare "%%" is handled in
      // FormatGeneric.
      return false;  // includes %n, which is never honoured
  }
}

template <class Char>
std::basic_string<Char> FormatGeneric(const Char* format, va_list args) {
  std::basic_string<Char> out;
  if (format == nullptr) return out;
  VaArgs list;
  // Works on a copy so the caller's va_list is not advanced.
  va_copy(list.ap, args);
  bool ok = true;
  // Stops at the first failed conversion, and the partial output is then discarded.
  for (const Char* p = format; *p && ok;) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    ++p;
    if (*p == '%') {
      out.push_back(*p++);
      continue;
    }
    Spec<Char> spec;
    ok = ParseSpec(p, spec, list) && RenderOne(spec, list, out);
  }
  va_end(list.ap);
  if (!ok) return {};
  // The result ends at its first NUL, as a C buffer would.
  const size_t nul = out.find(Char(0));
  // For example, "%c" with 0 ends the result at that character.
  if (nul != std::basic_string<Char>::npos) out.resize(nul);
  return out;
}

template <class String>
int64_t ParseSigned(const String& text, int64_t low, int64_t high) {
  size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate as a negative number so the lowest value fits; clamp on overflow.
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = static_cast<int>(text[i] - '0');
    // Checks before multiplying whether value * 10 - digit would drop below low. For example, with
    // INT32_MIN and digit 8, the limit is -2147483640 / 10 = -214748364.
    if (value < (low + digit) / 10) return negative ? low : high;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // "2147483648" accumulates to -2147483648, which is below -INT32_MAX, so it clamps to INT32_MAX.
  // No digits gives 0, and trailing text is ignored.
  return value < -high ? high : -value;
}

template <class String, class Container>
void SplitInto(const String& text, const String& separator, Container& segments) {
  segments.clear();
  // An empty text or separator yields a single segment holding the whole text.
  if (text.empty() || separator.empty()) {
    segments.push_back(text);
    return;
  }
  size_t p = 0;
  for (size_t f = text.find(separator, p); f != String::npos; f = text.find(separator, p)) {
    segments.push_back(text.substr(p, f - p));
    p = f + separator.size();
  }
  // A trailing separator adds an empty last segment: "a;;b" gives a, "", b, and "a;" gives a, "".
  segments.push_back(p < text.size() ? text.substr(p) : String());
}

}  // namespace

// The system code page is UTF-8 here; its default character for what it cannot carry is a space.
std::wstring AnsiToWide(const std::string& text) {
  std::wstring out;
  platform::DecodeUtf8(text, platform::InvalidText::kReplace, out);
  return out;
}

std::string WideToAnsi(const std::wstring& text) {
  std::string out;
  platform::EncodeUtf8(text, platform::InvalidText::kReplace, out, U' ');
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  platform::DecodeUtf8(text, platform::InvalidText::kReplace, out);
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  platform::EncodeUtf8(text, platform::InvalidText::kReplace, out);
  return out;
}

// Unlike the UTF-8 conversions, the UTF-16 ones pass InvalidText::kPreserve rather than kReplace.
std::u16string WideToUtf16(const std::wstring& text) {
  std::u16string out;
  platform::EncodeUtf16(text, platform::InvalidText::kPreserve, out);
  return out;
}

std::wstring Utf16ToWide(const std::u16string& text) {
  std::wstring out;
  platform::DecodeUtf16(text, platform::InvalidText::kPreserve, out);
  return out;
}

// Formats through FormatGeneric; an invalid format returns an empty string.
std::wstring FormatW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring out = FormatWV(format, args);
  va_end(args);
  return out;
}

std::wstring FormatWV(const wchar_t* format, va_list args) { return FormatGeneric(format, args); }

std::string FormatA(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatAV(format, args);
  va_end(args);
  return out;
}

std::string FormatAV(const char* format, va_list args) { return FormatGeneric(format, args); }

std::string IntToString(int32_t value) { return FormatA("%d", value); }

std::string UIntToString(uint32_t value) { return FormatA("%u", value); }

int32_t ToInt(const std::wstring& text) {
  return static_cast<int32_t>(ParseSigned(text, INT32_MIN, INT32_MAX));
}

int64_t ToInt64(const std::wstring& text) { return ParseSigned(text, INT64_MIN, INT64_MAX); }

std::wstring ToLower(const std::wstring& text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

void Trim(std::wstring& text) {
  size_t begin = 0;
  while (begin < text.size() && std::iswspace(static_cast<wint_t>(text[begin]))) ++begin;
  size_t end = text.size();
  while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1]))) --end;
  text = text.substr(begin, end - begin);
}

// Matches are replaced left to right without overlap: replacing "aa" in "aaa" leaves one trailing
// "a". An empty from returns source unchanged.
std::wstring ReplaceAll(const std::wstring& source, const std::wstring& from, const std::wstring& to) {
  if (from.empty()) return source;
  std::wstring out;
  size_t p = 0;
  for (size_t f = source.find(from); f != std::wstring::npos; f = source.find(from, p)) {
    out.append(source, p, f - p);
    out += to;
    p = f + from.size();
  }
  out.append(source, p, std::wstring::npos);
  return out;
}

void Split(const std::wstring& text, const wchar_t* separator, std::vector<std::wstring>& segments) {
  // A null separator is treated as empty, so the whole text becomes a single segment.
  SplitInto(text, separator ? std::wstring(separator) : std::wstring(), segments);
}

void SplitBySemicolon(const std::wstring& text, std::list<std::wstring>& segments) {
  SplitInto(text, std::wstring(L";"), segments);
}

void SplitBySemicolon(const std::string& text, std::vector<std::string>& segments) {
  // Bytes are split as they are; ';' never occurs inside a UTF-8 sequence.
  SplitInto(text, std::string(";"), segments);
}
