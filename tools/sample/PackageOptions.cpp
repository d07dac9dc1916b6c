/*
 * Fills PackageOptions by testing each argument for an exact "/S" or a prefix match; other
 * arguments are skipped, and a repeated option keeps its last value.
 */
#include "tools/sample/PackageOptions.h"

PackageOptions PackageOptions::Parse(const std::vector<std::wstring>& args) {
  static const std::wstring kUnpack = L"/unpack=";
  static const std::wstring kLaunch = L"/launch=";
  PackageOptions options;
  for (const std::wstring& arg : args) {
    if (arg == L"/S") {
      options.silent = true;
    } else if (arg.rfind(kUnpack, 0) == 0) {
      options.unpackDir = arg.substr(kUnpack.size());
    } else if (arg.rfind(kLaunch, 0) == 0) {
      // Only exactly "off" turns launching off; "/launch=" alone leaves it on.
      options.launch = arg.substr(kLaunch.size()) != L"off";
    }
  }
  return options;
}
