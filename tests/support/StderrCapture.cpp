/*
 * Counts non-overlapping occurrences in the captured text, so "aa" is found twice in "aaaa".
 */
#include "tests/support/StderrCapture.h"

namespace kvtest {

size_t StderrCapture::Count(const std::string& needle) const {
  std::string text = Text();
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

}  // namespace kvtest
