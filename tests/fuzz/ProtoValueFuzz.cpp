// libFuzzer target for the ProtoValue binary decoder (the resume file is outside input).
//
// Property: decoding any bytes stays inside them and ends; a value that decodes encodes again,
// that encoding decodes completely, and encodes to the same bytes once more. The JSON writer must
// take any decoded value.
//
// Build with clang from the repository root, after building kvcommon in BUILD:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -I/usr/include/jsoncpp
//     tests/fuzz/ProtoValueFuzz.cpp BUILD/libkvcommon.a BUILD/libkvplatform.a -ljsoncpp
//     -lcurl -lpthread -o protovalue-fuzz
// tests/unit/ProtoValueFuzzTest.cpp runs the same check over a fixed mutated corpus.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>

#include "commonlib/core/IProtoValueStream.h"
#include "commonlib/core/ProtoValueBinary.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"

namespace protovaluefuzz {

// Empty when the property holds for these bytes, otherwise what broke.
inline std::string CheckBytes(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFF) return "";
  // An exact-size copy, so that a read past the end is caught by AddressSanitizer.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
  for (size_t i = 0; i < size; ++i) exact[i] = data[i];

  ProtoValue value;
  IProtoValueStream stream(size ? exact.get() : nullptr, static_cast<uint32_t>(size));
  const int consumed = stream.ReadValue(value);
  if (consumed > static_cast<int>(size)) return "consumed more bytes than given";
  if (consumed <= 0) return "";

  std::string encoded;
  if (!EncodeProtoValue(value, encoded)) return "a decoded value does not encode";
  ProtoValue again;
  IProtoValueStream reread(encoded.data(), static_cast<uint32_t>(encoded.size()));
  if (reread.ReadValue(again) != static_cast<int>(encoded.size())) return "an encoding does not decode completely";
  std::string reencoded;
  if (!EncodeProtoValue(again, reencoded) || reencoded != encoded) return "encoding is not stable";

  std::wstring text;
  const bool written = ProtoValueJsonConvertor::ToJsonText(value, text);
  if (written != (value.type() != ProtoValue::Binary)) return "JSON writer refused a value";
  return "";
}

}  // namespace protovaluefuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broken = protovaluefuzz::CheckBytes(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "ProtoValue property broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
