#pragma once
// Where the tree and its build lie. Kept out of compile definitions, so that only one object of
// the tests depends on the checkout's path and a compiler cache serves every clone.

#include <string>

namespace kvtest {

const std::string& SourceDir();
const std::string& BinaryDir();

// A program this project builds, by its path under the build folder without the host's executable
// suffix: ProgramPath("tests/kvtest_package") is BinaryDir()/tests/kvtest_package[.exe].
std::string ProgramPath(const std::string& relativePath);

}  // namespace kvtest
