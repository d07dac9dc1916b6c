#pragma once
// The property the ProtoValue fuzz target checks, shared with the unit test that runs it over a
// mutated corpus: decoding any bytes stays inside them and ends; a value that decodes encodes
// again, that encoding decodes completely, and encodes to the same bytes once more. The JSON
// writer must take any decoded value.

#include <cstddef>
#include <cstdint>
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
