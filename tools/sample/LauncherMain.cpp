// KavroLauncher.exe, the sample launcher: appends its arguments (argv[1..]) joined by one tab as
// one line to launcher-args.txt beside itself, so a test sees every start and its exact argument
// vector, then exits 0 (1 when the line cannot be written).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Paths.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += '\t';
    line += argv[i];
  }
  line += '\n';

  std::string self;
  if (!platform::ToHostPath(platform::ModulePath(), self)) {
    std::fprintf(stderr, "KavroLauncher: cannot find my own executable\n");
    return 1;
  }
  std::ofstream out(std::filesystem::path(self).parent_path() / "launcher-args.txt",
                    std::ios::binary | std::ios::app);
  out << line;
  out.close();
  return out ? 0 : 1;
}
