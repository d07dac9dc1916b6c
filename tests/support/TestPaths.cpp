#include "tests/support/TestPaths.h"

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
  return BinaryDir() + "/" + relativePath + KV_EXECUTABLE_SUFFIX;
}

}  // namespace kvtest
