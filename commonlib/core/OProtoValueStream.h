#pragma once
// Writes ProtoValues in their binary form: a type byte, then a body by type; numbers are
// little-endian, counts and integers base-128 varints (least significant group first, no zig-zag),
// strings and map keys UTF-16LE with a byte count in front.

#include <cstdint>

#include "commonlib/core/OBufferStream.h"
#include "commonlib/core/ProtoValue.h"

class OProtoValueStream : public OBufferStream {
 public:
  // Number of bytes written, or -1 (unknown type code, or the block cannot grow).
  int WriteValue(const ProtoValue& value);
  // Writes the varint straight into the block; number of bytes (1-10), or -1.
  int WriteVarint(uint64_t number);

 private:
  int WriteUtf16(const std::wstring& text);
  int WriteBody(const ProtoValue& value);
};
