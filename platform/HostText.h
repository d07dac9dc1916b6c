#pragma once
// Texts at the host boundary: file names, environment values and /proc entries are bytes that are
// normally UTF-8. Bytes that are not valid UTF-8 decode to U+DC80..U+DCFF and encode back to the
// same bytes, so any host name survives a round trip through a wide string.

#include <string>

namespace platform {

std::wstring HostToWide(const std::string& bytes);
std::string WideToHost(const std::wstring& text);

}  // namespace platform
