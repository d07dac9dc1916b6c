#include "tests/support/TestPaths.h"

#include <filesystem>

namespace kvtest {

const std::string& SourceDir() {
  static const std::string dir = KV_SOURCE_DIR;
  return dir;
}

const std::string& BinaryDir() {
  static const std::string dir = KV_BINARY_DIR;
  return dir;
}

std::string ProgramPath(const std::string& relativePath) {
  // Absolute on the host's terms: on Windows the build folder's path gains the drive it lies on.
  return std::filesystem::absolute(BinaryDir() + "/" + relativePath + KV_EXECUTABLE_SUFFIX).string();
}

}  // namespace kvtest
