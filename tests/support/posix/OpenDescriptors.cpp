/*
 * Counts this process's open descriptors whose /proc/self/fd link reads exactly host; a failed
 * link read yields an empty path.
 */
#include "tests/support/OpenDescriptors.h"

#include <filesystem>

size_t DescriptorsOn(const std::string& host) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == std::filesystem::path(host)) ++count;
  }
  return count;
}
