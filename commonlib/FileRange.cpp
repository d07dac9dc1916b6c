/*
 * Edits and measures lists of inclusive byte ranges, comparing every offset as unsigned so that -1
 * acts as the largest offset.
 */
#include "commonlib/FileRange.h"

namespace {

uint64_t U(int64_t value) { return static_cast<uint64_t>(value); }

}  // namespace

bool AddRange(RangeList& list, int64_t start, int64_t end) {
  if (U(start) > U(end)) return false;
  for (auto it = list.begin(); it != list.end();) {
    const uint64_t s = U(it->start);
    const uint64_t e = U(it->end);
    // Example: adding [5,24] to {[0,9],[20,29]} erases [0,9] and widens start to 0, then erases
    // [20,29] and widens end to 29, then appends [0,29]; an entry ending at 4 would stay, since
    // only overlap merges.
    if (s >= U(start) && e <= U(end)) {
      it = list.erase(it);
    } else if (s >= U(start) && e > U(end) && s <= U(end)) {
      end = it->end;
      it = list.erase(it);
    } else if (s < U(start) && e >= U(start) && e <= U(end)) {
      start = it->start;
      it = list.erase(it);
    } else if (s < U(start) && e > U(end)) {
      return false;
    } else {
      ++it;
    }
  }
  // The merged range goes to the back, so the list keeps no offset order.
  list.push_back({start, end});
  return true;
}

bool RemoveRange(RangeList& list, int64_t start, int64_t end) {
  if (U(start) > U(end)) return false;
  bool changed = false;
  for (auto it = list.begin(); it != list.end();) {
    const uint64_t s = U(it->start);
    const uint64_t e = U(it->end);
    if (s >= U(start) && e <= U(end)) {
      it = list.erase(it);
      changed = true;
    } else if (s >= U(start) && s <= U(end) && e > U(end)) {
      it->start = end + 1;
      changed = true;
      ++it;
    } else if (s < U(start) && e >= U(start) && e <= U(end)) {
      it->end = start - 1;
      changed = true;
      ++it;
    } else if (s < U(start) && e > U(end)) {
      const int64_t tail = it->end;
      it->end = start - 1;
      // Example: cutting [10,19] from [0,99] leaves [0,9] followed by [20,99], and the walk stops
      // here.
      list.insert(std::next(it), {end + 1, tail});
      return true;
    } else {
      ++it;
    }
  }
  return changed;
}

bool IsRangeListClear(const RangeList& list, int64_t limit) {
  for (const FileRange& range : list) {
    if (U(range.start) <= U(limit) || U(range.end) <= U(limit)) return false;
  }
  return true;
}

int64_t SumRanges(const RangeList& list, int64_t limit) {
  uint64_t sum = 0;
  for (const FileRange& range : list) {
    if (U(range.start) > U(limit)) continue;
    // Each entry is clipped at limit: with limit 99, {[0,49],[90,199]} sums to 50 + 10 = 60.
    const uint64_t last = U(range.end) < U(limit) ? U(range.end) : U(limit);
    sum += last - U(range.start) + 1;
  }
  const uint64_t cap = U(limit) + 1;
  return static_cast<int64_t>(sum < cap ? sum : cap);
}
