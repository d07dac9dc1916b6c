/*
 * Turns a redirect's Location into an absolute URL against the URL that received it, and reads its
 * scheme so that IsAllowed accepts only http and https. Resolve handles text only: it cuts the
 * base URL at "://", at the first '/' after the authority, and at '?' or '#'.
 */
#include "commonlib/http/RedirectLocation.h"

#include <cwctype>

#include "commonlib/util/StringUtils.h"

namespace {

// The first character must be a letter. The characters after it may also be digits, '+', '-' or
// '.'.
bool IsSchemeChar(wchar_t c, bool first) {
  const bool alpha = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
  if (first) return alpha;
  return alpha || (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
}

}  // namespace

std::wstring RedirectLocation::SchemeOf(const std::wstring& location) {
  std::wstring text = location;
  Trim(text);
  const size_t colon = text.find(L':');
  // Without a colon, or with a colon in first place, the text counts as relative.
  if (colon == std::wstring::npos || colon == 0) return std::wstring();
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(text[i], i == 0)) return std::wstring();
  }
  return ToLower(text.substr(0, colon));
}

std::wstring RedirectLocation::Resolve(const std::wstring& url, const std::wstring& location) {
  if (location.empty() || !SchemeOf(location).empty()) return location;
  const size_t scheme = url.find(L"://");
  if (scheme == std::wstring::npos) return location;
  if (location.size() > 1 && location[0] == L'/' && location[1] == L'/') return url.substr(0, scheme + 1) + location;
  const size_t path = url.find(L'/', scheme + 3);
  if (location[0] == L'/') return url.substr(0, path) + location;
  if (path == std::wstring::npos) return url + L"/" + location;
  const size_t query = url.find_first_of(L"?#", path);
  const std::wstring base = url.substr(0, query);
  return base.substr(0, base.rfind(L'/') + 1) + location;
}

bool RedirectLocation::IsAllowed(const std::wstring& url, const std::wstring& location) {
  const std::wstring scheme = SchemeOf(Resolve(url, location));
  return scheme == L"http" || scheme == L"https";
}
