#pragma once
// What identifies one version of a remote file: its ETag, else its Last-Modified date, as the
// first accepted answer gave them. Empty: nothing recorded yet, every answer is accepted.

#include <string>

struct ContentValidator {
  std::wstring etag;
  std::wstring lastModified;

  bool IsEmpty() const { return etag.empty() && lastModified.empty(); }
  // The form kept for a version: the ETag, else the date.
  ContentValidator Recorded() const { return etag.empty() ? *this : ContentValidator{etag, L""}; }
  // True when seen (an answer's ETag and date) names another version than this recorded one.
  // Only the kind recorded can be compared: a date beside a recorded ETag says nothing, and an
  // answer without the kind is taken as it is.
  bool Contradicts(const ContentValidator& seen) const {
    if (!etag.empty()) return !seen.etag.empty() && seen.etag != etag;
    return !lastModified.empty() && !seen.lastModified.empty() && seen.lastModified != lastModified;
  }
  bool operator==(const ContentValidator&) const = default;
};
