#pragma once
// The target of a redirect, as the request that received it sees it. Only http and https are
// ever requested: a Location naming any other scheme (gopher://, file://, dict://, ...) would
// make the next request talk to whatever local service it names.

#include <string>

class RedirectLocation {
 public:
  // The Location made absolute against the URL it came from: "//host/x" takes the URL's scheme,
  // "/x" its scheme and authority, "x" its directory. An absolute Location is returned as it is.
  static std::wstring Resolve(const std::wstring& url, const std::wstring& location);
  // The location's scheme ("" for a relative one), lower case.
  static std::wstring SchemeOf(const std::wstring& location);
  // True when the location, resolved against url, is an http or https URL.
  static bool IsAllowed(const std::wstring& url, const std::wstring& location);
};
