#pragma once
// Reads ProtoValues in their binary form (see OProtoValueStream). The bytes come from outside
// (resume files), so every count is checked against what is left before anything is allocated,
// and containers nest at most kMaxDepth deep.

#include <cstdint>
#include <string>

#include "commonlib/core/IBufferStream.h"
#include "commonlib/core/ProtoValue.h"

class IProtoValueStream : public IBufferStream {
 public:
  // Lists and maps inside one another, the outermost counted as 1.
  static constexpr int kMaxDepth = 64;
  static constexpr int kMaxVarintBytes = 10;

  using IBufferStream::IBufferStream;

  // Bytes consumed; 0 when the data was already at its end; -1 on error. Lists and maps are
  // appended to / stored into the target, so an empty one leaves the target as it was.
  int ReadValue(ProtoValue& value);
  // 1-10 bytes consumed, 0 when nothing is left, -1 for a truncated or overlong varint.
  int ReadVarint(uint64_t& number);

 private:
  int ReadValue(ProtoValue& value, int depth);
  int ReadUtf16(uint64_t byteCount, std::wstring& text);
  int ReadList(ProtoValue& target, int depth);
  int ReadMap(ProtoValue& target, int depth);
};
