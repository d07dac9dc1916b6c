// Range arithmetic of the download engine: gap lists, blocks in flight, block cutting.

#include <gtest/gtest.h>

#include <limits>

#include "commonlib/FileRange.h"
#include "commonlib/RequestBlock.h"

namespace {

// Held as -1 in a signed type. The rows marked unsigned can only pass if the range functions
// compare offsets as unsigned, where this bit pattern lies above every other offset.
constexpr int64_t kMaxOffset = -1;  // the largest unsigned offset

// One table row: the list before the call, the inclusive start and end passed in, the expected
// return value and the expected list afterwards.
struct RangeCase {
  const char* name;
  RangeList before;
  int64_t start;
  int64_t end;
  bool result;
  RangeList after;
};

// Overlapping entries merge into one, and the new or merged entry ends up last in the list.
// Entries that only touch stay apart. A range inside one entry returns false. The walk changes the
// list as it goes, so in the row "refusal keeps earlier changes" the entry 12..13 is already gone
// when 0..30 refuses.
TEST(FileRangeTest, AddRange) {
  const RangeCase cases[] = {
      {"absorbs left overlap", {{0, 15}}, 10, 20, true, {{0, 20}}},
      {"inside an entry is refused", {{0, 30}}, 10, 20, false, {{0, 30}}},
      {"touching entries stay apart", {{21, 30}}, 10, 20, true, {{21, 30}, {10, 20}}},
      {"absorbs right overlap", {{15, 40}}, 10, 20, true, {{10, 40}}},
      {"swallows entries inside", {{12, 13}, {15, 16}, {50, 60}}, 10, 20, true, {{50, 60}, {10, 20}}},
      {"joins both sides", {{0, 12}, {18, 30}}, 10, 20, true, {{0, 30}}},
      {"start above end is refused", {{0, 5}}, 20, 10, false, {{0, 5}}},
      {"into an empty list", {}, 0, 0, true, {{0, 0}}},
      {"refusal keeps earlier changes", {{12, 13}, {0, 30}}, 10, 20, false, {{0, 30}}},
      {"unsigned: whole space", {{5, 6}}, 0, kMaxOffset, true, {{0, kMaxOffset}}},
  };
  for (const RangeCase& c : cases) {
    // Each row works on its own copy of its starting list.
    RangeList list = c.before;
    EXPECT_EQ(AddRange(list, c.start, c.end), c.result) << c.name;
    EXPECT_EQ(list, c.after) << c.name;
  }
}

// Overlapped parts are cut out. An entry that contains the range is replaced in place by its two
// pieces: 0..99 minus 10..20 gives 0..9 and 21..99. That split ends the walk, so the later entry
// 12..13 survives.
TEST(FileRangeTest, RemoveRange) {
  const RangeCase cases[] = {
      {"splits an entry in order", {{0, 99}}, 10, 20, true, {{0, 9}, {21, 99}}},
      {"cuts the left part", {{15, 30}}, 10, 20, true, {{21, 30}}},
      {"cuts the right part", {{0, 15}}, 10, 20, true, {{0, 9}}},
      {"removes an equal entry", {{10, 20}}, 10, 20, true, {}},
      {"no overlap changes nothing", {{30, 40}}, 10, 20, false, {{30, 40}}},
      {"start above end is refused", {{0, 40}}, 20, 10, false, {{0, 40}}},
      {"several entries", {{0, 12}, {14, 15}, {18, 30}}, 10, 20, true, {{0, 9}, {21, 30}}},
      {"split stops the walk", {{0, 99}, {12, 13}}, 10, 20, true, {{0, 9}, {21, 99}, {12, 13}}},
      {"a single byte", {{0, 0}}, 0, 0, true, {}},
      {"unsigned: above every signed offset", {{0, kMaxOffset}}, 100, 199, true,
       {{0, 99}, {200, kMaxOffset}}},
  };
  for (const RangeCase& c : cases) {
    RangeList list = c.before;
    EXPECT_EQ(RemoveRange(list, c.start, c.end), c.result) << c.name;
    EXPECT_EQ(list, c.after) << c.name;
  }
}

// IsRangeListClear is true when no entry starts at or below limit. SumRanges counts bytes from 0
// to limit inclusive, so 90..150 under limit 99 gives 10. It caps the total at limit + 1 even when
// entries overlap.
TEST(FileRangeTest, ClearAndSum) {
  struct Case {
    RangeList list;
    int64_t limit;
    bool clear;
    int64_t sum;
  };
  const Case cases[] = {
      {{}, 99, true, 0},
      {{{100, 199}}, 99, true, 0},
      {{{0, 99}}, 99, false, 100},
      {{{0, 9}, {50, 59}}, 99, false, 20},
      {{{90, 150}}, 99, false, 10},
      {{{99, 99}}, 99, false, 1},
      {{{0, 49}, {0, 49}, {50, 99}}, 99, false, 100},  // capped at limit + 1
      {{{0, kMaxOffset}}, kMaxOffset, false, 0},         // size 0: limit + 1 wraps
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRangeListClear(c.list, c.limit), c.clear);
    EXPECT_EQ(SumRanges(c.list, c.limit), c.sum);
  }
}

// received counts the bytes already written from start.
std::unique_ptr<RequestBlock> Block(int64_t start, int64_t end, uint32_t received) {
  auto block = std::make_unique<RequestBlock>();
  block->start = start;
  block->end = end;
  block->received = received;
  return block;
}

// With true, a block's whole range counts as assigned. With false, only its received bytes do, so
// block 0..49 with 20 received frees 20..99 again, and the untouched block 60..69 adds nothing.
TEST(FileRangeTest, UnassignedRanges) {
  RequestList blocks;
  blocks.push_back(Block(0, 49, 20));
  const RangeList gaps = {{0, 99}};
  EXPECT_EQ(UnassignedRanges(gaps, blocks, true), (RangeList{{50, 99}}));
  EXPECT_EQ(UnassignedRanges(gaps, blocks, false), (RangeList{{20, 99}}));

  blocks.push_back(Block(60, 69, 0));
  EXPECT_EQ(UnassignedRanges(gaps, blocks, true), (RangeList{{50, 59}, {70, 99}}));
  EXPECT_EQ(UnassignedRanges(gaps, blocks, false), (RangeList{{20, 99}}));
}

// A block is cut from the start of the first free range in list order. It is 1310720 bytes when
// big is set and 262144 otherwise, or the whole range if that is shorter. An empty list returns
// false.
TEST(FileRangeTest, CutEmptyBlock) {
  struct Case {
    RangeList free;
    bool big;
    bool result;
    FileRange block;
  };
  const Case cases[] = {
      {{}, true, false, {0, 0}},
      {{{0, 2999999}}, true, true, {0, 1310719}},
      {{{0, 2999999}}, false, true, {0, 262143}},
      {{{0, 1310719}}, true, true, {0, 1310719}},
      {{{0, 1310720}}, true, true, {0, 1310719}},
      {{{5, 9}}, true, true, {5, 9}},
      {{{5000000, 9000000}, {0, 99}}, true, true, {5000000, 6310719}},  // gap order, not offset
      {{{0, kMaxOffset}}, true, true, {0, 1310719}},
  };
  for (const Case& c : cases) {
    RequestBlock block;
    EXPECT_EQ(CutEmptyBlock(c.free, c.big, block), c.result);
    // Block bounds are only compared when a block was cut.
    if (c.result) {
      EXPECT_EQ((FileRange{block.start, block.end}), c.block);
    }
  }
}

// Three sources each asking for one block of a 3,000,000-byte file.
TEST(FileRangeTest, ThreeSourcesCutThreeBlocks) {
  const RangeList gaps = {{0, 2999999}};
  RequestList blocks;
  const FileRange expected[] = {{0, 1310719}, {1310720, 2621439}, {2621440, 2999999}};
  for (const FileRange& want : expected) {
    auto block = std::make_unique<RequestBlock>();
    // Free ranges are recomputed from the blocks handed out so far, so cuts start at 0, 1310720
    // and 2621440. The third cut holds only the 378560 bytes left before 2999999.
    ASSERT_TRUE(CutEmptyBlock(UnassignedRanges(gaps, blocks, true), true, *block));
    EXPECT_EQ((FileRange{block->start, block->end}), want);
    blocks.push_back(std::move(block));
  }
  RequestBlock none;
  // Once blocks cover the whole gap, no free range remains.
  EXPECT_FALSE(CutEmptyBlock(UnassignedRanges(gaps, blocks, true), true, none));
}

}  // namespace
