#pragma once
// A range handed to one source, and the pure arithmetic the task does with gaps and blocks.

#include <cstdint>
#include <list>
#include <memory>

#include "commonlib/FileRange.h"

struct RequestBlock {
  int64_t start = 0;
  int64_t end = 0;  // inclusive
  // Bytes already written from start on; only the source working on the block advances it.
  uint32_t received = 0;
};

using RequestList = std::list<std::unique_ptr<RequestBlock>>;

// Block lengths: an HTTP source gets five times the length of any other source's block.
constexpr int64_t kSmallBlockSize = 262144;
constexpr int64_t kBlockSize = 5 * kSmallBlockSize;  // 1,310,720

// The gaps minus the blocks in flight. whole: minus each block entirely (what may still be handed
// out); otherwise minus only each block's received prefix (what is still missing from the file).
RangeList UnassignedRanges(const RangeList& gaps, const RequestList& blocks, bool whole);

// Cuts the next block out of the first free range (gap-list order). False when nothing is free.
bool CutEmptyBlock(const RangeList& freeRanges, bool big, RequestBlock& block);
