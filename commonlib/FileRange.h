#pragma once
// Byte ranges of a download: inclusive [start, end] pairs of signed 64-bit offsets that are
// always compared as unsigned numbers (an expected size of 0 makes "size - 1" the largest one).

#include <cstdint>
#include <list>

struct FileRange {
  int64_t start = 0;
  int64_t end = 0;

  bool operator==(const FileRange& other) const = default;
};

using RangeList = std::list<FileRange>;

// Adds [start, end], absorbing every entry it overlaps. Refuses (false) a range whose start is
// above its end, and a range that lies strictly inside one entry; entries absorbed before that
// entry was met stay absorbed. Touching entries are not merged.
bool AddRange(RangeList& list, int64_t start, int64_t end);

// Takes [start, end] off the list, cutting entries it overlaps. True when any entry changed.
bool RemoveRange(RangeList& list, int64_t start, int64_t end);

// True when no entry starts or ends at or below limit.
bool IsRangeListClear(const RangeList& list, int64_t limit);

// Number of bytes of the entries up to limit, at most limit + 1.
int64_t SumRanges(const RangeList& list, int64_t limit);
