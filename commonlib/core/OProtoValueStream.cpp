/*
 * Serializes a ProtoValue tree depth-first into the inherited buffer. WriteValue writes the type
 * byte and hands the body to WriteBody, which calls back into WriteValue for list elements and map
 * values. Every helper returns a byte count or -1, and Add makes a single failure turn the whole
 * total into -1.
 */
#include "commonlib/core/OProtoValueStream.h"

#include <cstring>
#include <limits>
#include <string>

#include "platform/TextCodec.h"

namespace {

constexpr int kRealBytes = 8;

// Adds a part's byte count to a running total; -1 once any part failed.
int Add(int total, int part) {
  if (total < 0 || part < 0) return -1;
  return total + part;
}

}  // namespace

int OProtoValueStream::WriteVarint(uint64_t number) {
  // MakeRoom(0) still leaves kSpare (10) free bytes, the most a 64-bit varint takes, so the loop
  // below writes without further checks.
  if (!MakeRoom(0)) return -1;
  uint8_t* out = m_buffer.get() + m_length;
  int written = 0;
  // Each byte carries seven bits, with the high bit set on all but the last; for example, 300
  // becomes 0xAC 0x02.
  while (number >= 0x80) {
    out[written++] = static_cast<uint8_t>(number | 0x80);
    number >>= 7;
  }
  out[written++] = static_cast<uint8_t>(number);
  m_length += static_cast<uint32_t>(written);
  return written;
}

int OProtoValueStream::WriteUtf16(const std::wstring& text) {
  std::string bytes;
  platform::EncodeUtf16Le(text, platform::InvalidText::kPreserve, bytes);
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return -1;
  const int count = WriteVarint(bytes.size());
  return Add(count, Write(bytes.data(), static_cast<int>(bytes.size())));
}

int OProtoValueStream::WriteValue(const ProtoValue& value) {
  const auto type = static_cast<int32_t>(value.type());
  if (type < ProtoValue::Null || type > ProtoValue::Map) return -1;
  const uint8_t typeByte = static_cast<uint8_t>(type);
  const int written = Write(&typeByte, 1);
  return Add(written, WriteBody(value));
}

int OProtoValueStream::WriteBody(const ProtoValue& value) {
  switch (value.type()) {
    case ProtoValue::Null:
      return 0;
    case ProtoValue::Integer:
      // A negative integer is written as its two's-complement bits, so -1 takes the full ten
      // bytes.
      return WriteVarint(static_cast<uint64_t>(value.integer()));
    case ProtoValue::Real: {
      const double real = value.real();
      uint64_t bits = 0;
      std::memcpy(&bits, &real, sizeof bits);
      uint8_t bytes[kRealBytes];
      // Shifts rather than a raw copy make the bytes little-endian on any host.
      for (int i = 0; i < kRealBytes; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
      return Write(bytes, kRealBytes);
    }
    case ProtoValue::Binary: {
      const std::string& bytes = value.binary();
      if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return -1;
      const int count = WriteVarint(bytes.size());
      return Add(count, Write(bytes.data(), static_cast<int>(bytes.size())));
    }
    case ProtoValue::String:
      return WriteUtf16(value.string());
    case ProtoValue::List: {
      int total = WriteVarint(value.size());
      for (const ProtoValue& element : value.list()) {
        // Stops at the first failure instead of writing the remaining elements.
        if (total < 0) return -1;
        total = Add(total, WriteValue(element));
      }
      return total;
    }
    case ProtoValue::Map: {
      int total = WriteVarint(value.size());
      // Entries come in KeyLess order; each one is the key as byte-counted UTF-16, followed by the
      // value.
      for (const auto& [key, element] : value.map()) {
        if (total < 0) return -1;
        total = Add(total, WriteUtf16(key));
        total = Add(total, WriteValue(element));
      }
      return total;
    }
  }
  return -1;
}
