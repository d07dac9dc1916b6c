/*
 * Derives the free ranges from the gaps and the blocks in flight, and cuts a block from the front
 * one.
 */
#include "commonlib/RequestBlock.h"

RangeList UnassignedRanges(const RangeList& gaps, const RequestList& blocks, bool whole) {
  RangeList out = gaps;
  for (const auto& block : blocks) {
    if (whole) {
      RemoveRange(out, block->start, block->end);
    } else if (block->received > 0) {
      RemoveRange(out, block->start, block->start + block->received - 1);
    }
  }
  return out;
}

bool CutEmptyBlock(const RangeList& freeRanges, bool big, RequestBlock& block) {
  if (freeRanges.empty()) return false;
  const FileRange& first = freeRanges.front();
  const uint64_t length = static_cast<uint64_t>(big ? kBlockSize : kSmallBlockSize);
  const uint64_t available = static_cast<uint64_t>(first.end) - static_cast<uint64_t>(first.start) + 1;
  block.start = first.start;
  // A range no longer than the block length is taken whole, so [0,99] gives [0,99]; a longer one
  // is cut, so [0,2000000] with big gives [0,1310719]; available wraps to 0 only for the full
  // unsigned span, which is cut too.
  block.end = available > length || available == 0 ? first.start + static_cast<int64_t>(length) - 1 : first.end;
  return true;
}
