#include "commonlib/core/IProtoValueStream.h"

#include <cstring>
#include <limits>
#include <utility>

#include "platform/TextCodec.h"

namespace {

constexpr int kRealBytes = 8;
constexpr int kFailed = -1;
constexpr int kNoData = 0;

// Lists append and maps store into the target, so an empty container leaves it as it was; a
// target of another kind is replaced only when the first element arrives (no exception).
void PrepareTarget(ProtoValue& target, ProtoValue::Type type) {
  if (target.type() != type && target.type() != ProtoValue::Null) target.clear();
}

}  // namespace

int IProtoValueStream::ReadValue(ProtoValue& value) {
  // Byte counts are ints; a block this large is never written.
  if (Size() > std::numeric_limits<int>::max()) return kFailed;
  return ReadValue(value, 0);
}

int IProtoValueStream::ReadVarint(uint64_t& number) {
  if (Remaining() == 0) return kNoData;
  uint64_t result = 0;
  for (int i = 0; i < kMaxVarintBytes; ++i) {
    uint8_t byte = 0;
    if (Read(&byte, 1) != 1) return kFailed;
    result |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      number = result;
      return i + 1;
    }
  }
  return kFailed;
}

// byteCount bytes of UTF-16LE; an odd last byte is consumed and dropped.
int IProtoValueStream::ReadUtf16(uint64_t byteCount, std::wstring& text) {
  if (byteCount > Remaining()) return kFailed;
  std::string bytes(static_cast<size_t>(byteCount), '\0');
  if (byteCount > 0 && Read(bytes.data(), static_cast<int>(byteCount)) < 0) return kFailed;
  platform::DecodeUtf16Le(bytes, platform::InvalidText::kPreserve, text);
  return static_cast<int>(byteCount);
}

int IProtoValueStream::ReadValue(ProtoValue& value, int depth) {
  const uint32_t start = Position();
  uint8_t type = 0;
  const int got = Read(&type, 1);
  if (got <= 0) return got;

  switch (type) {
    case ProtoValue::Null:
      value = ProtoValue();
      break;
    case ProtoValue::Integer: {
      uint64_t number = 0;
      if (ReadVarint(number) <= 0) return kFailed;
      value = ProtoValue(static_cast<int64_t>(number));
      break;
    }
    case ProtoValue::Real: {
      uint8_t bytes[kRealBytes];
      if (Read(bytes, kRealBytes) != kRealBytes) return kFailed;
      uint64_t bits = 0;
      for (int i = 0; i < kRealBytes; ++i) bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
      double real = 0.0;
      std::memcpy(&real, &bits, sizeof real);
      value = ProtoValue(real);
      break;
    }
    case ProtoValue::Binary: {
      uint64_t count = 0;
      const int got = ReadVarint(count);
      if (got < 0 || count > Remaining()) return kFailed;
      std::string bytes(got == 0 ? 0 : static_cast<size_t>(count), '\0');
      if (!bytes.empty() && Read(bytes.data(), static_cast<int>(bytes.size())) < 0) return kFailed;
      value = ProtoValue(bytes.data(), bytes.size());
      break;
    }
    case ProtoValue::String: {
      uint64_t count = 0;
      const int got = ReadVarint(count);
      std::wstring text;
      if (got < 0 || (got > 0 && ReadUtf16(count, text) < 0)) return kFailed;
      value = ProtoValue(text);
      break;
    }
    case ProtoValue::List:
      if (depth >= kMaxDepth || ReadList(value, depth + 1) < 0) return kFailed;
      break;
    case ProtoValue::Map:
      if (depth >= kMaxDepth || ReadMap(value, depth + 1) < 0) return kFailed;
      break;
    default:
      return kFailed;
  }
  return static_cast<int>(Position() - start);
}

int IProtoValueStream::ReadList(ProtoValue& target, int depth) {
  uint64_t count = 0;
  if (ReadVarint(count) < 0) return kFailed;
  // Every element takes at least one byte: a larger count is corrupt, and filling it up with
  // Nulls would cost memory the data never paid for.
  if (count > Remaining()) return kFailed;
  for (uint64_t i = 0; i < count; ++i) {
    ProtoValue element;
    // Data that ends inside the list is a cut-off value; taking the missing elements as Null
    // would, in a resume file, report missing ranges as present.
    if (ReadValue(element, depth) <= 0) return kFailed;
    PrepareTarget(target, ProtoValue::List);
    target.append(std::move(element));
  }
  return 0;
}

int IProtoValueStream::ReadMap(ProtoValue& target, int depth) {
  uint64_t count = 0;
  if (ReadVarint(count) < 0) return kFailed;
  // Data that ends at an entry boundary or between a key and its value keeps the entries read so
  // far. Each entry consumes at least one byte, so a large count ends with the data.
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t keyBytes = 0;
    const int got = ReadVarint(keyBytes);
    if (got == 0) return 0;
    std::wstring key;
    if (got < 0 || ReadUtf16(keyBytes, key) < 0) return kFailed;
    const size_t nul = key.find(L'\0');
    if (nul != std::wstring::npos) key.resize(nul);
    ProtoValue element;
    const int read = ReadValue(element, depth);
    if (read == 0) return 0;
    if (read < 0) return kFailed;
    PrepareTarget(target, ProtoValue::Map);
    target[key] = std::move(element);
  }
  return 0;
}
