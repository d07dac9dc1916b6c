/*
 * Wraps the two stream classes. Encoding writes the whole value into a fresh OProtoValueStream and
 * copies its bytes out; decoding reads one value through an IProtoValueStream over the caller's
 * bytes.
 */
#include "commonlib/core/ProtoValueBinary.h"

#include <limits>

#include "commonlib/core/IProtoValueStream.h"
#include "commonlib/core/OProtoValueStream.h"

bool EncodeProtoValue(const ProtoValue& value, std::string& bytes) {
  OProtoValueStream stream;
  if (stream.WriteValue(value) < 1) return false;
  bytes = stream.Bytes();
  return true;
}

bool DecodeProtoValue(const void* bytes, size_t length, ProtoValue& value) {
  // Lengths above INT_MAX are refused so the length survives the narrowing to uint32_t.
  if (length > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  IProtoValueStream stream(bytes, static_cast<uint32_t>(length));
  return stream.ReadValue(value) > 0;
}

bool DecodeProtoValue(const std::string& bytes, ProtoValue& value) {
  return DecodeProtoValue(bytes.data(), bytes.size(), value);
}
