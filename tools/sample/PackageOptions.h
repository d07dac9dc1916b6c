#pragma once
// The command line of the sample package, as the installer hands it over:
//   kvinstaller.exe /S "/unpack=<install dir>" /launch=off
// Options are case-sensitive; anything else on the line is ignored.

#include <string>
#include <vector>

struct PackageOptions {
  bool silent = false;      // "/S"
  std::wstring unpackDir;   // "/unpack=DIR", a Windows-style path
  bool launch = true;       // "/launch=off" clears it

  // Only a silent run with a target directory is carried out.
  bool Runnable() const { return silent && !unpackDir.empty(); }

  // args are argv[1..].
  static PackageOptions Parse(const std::vector<std::wstring>& args);
};
