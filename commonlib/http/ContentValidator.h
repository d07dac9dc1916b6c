#pragma once
// What identifies one version of a remote file: its ETag, else its Last-Modified date, as the
// first accepted answer gave them. Empty: nothing recorded yet, every answer is accepted.

#include <string>

struct ContentValidator {
  std::wstring etag;
  std::wstring lastModified;

  bool IsEmpty() const { return etag.empty() && lastModified.empty(); }
  bool operator==(const ContentValidator&) const = default;
};
