// Fuzz target for the ProtoValue binary decoder (the resume file is outside input). Built by
// tests/fuzz/CMakeLists.txt: as a libFuzzer binary in the clang fuzz build (tools/fuzz.sh), else
// linked with the replay driver and run over its committed corpus as a test.

#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/ProtoValueProperty.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broken = protovaluefuzz::CheckBytes(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "ProtoValue property broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
