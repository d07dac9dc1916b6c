#include "skinui/NineSlice.h"

#include <algorithm>

namespace skinui {

namespace {

struct Cuts {
  int at[4];  // start, end of the first band, start of the last band, end
};

// One axis: corner sizes cut to the source, leaving it a pixel to stretch, then shrunk in
// proportion to fit the destination.
void Bands(int sourceStart, int sourceEnd, int destStart, int destEnd, int first, int last, Cuts& source,
           Cuts& dest) {
  const int sourceLength = sourceEnd - sourceStart;
  first = std::clamp(first, 0, std::max(sourceLength - 1, 0));
  last = std::clamp(last, 0, std::max(sourceLength - first - 1, 0));
  const int destLength = destEnd - destStart;
  int destFirst = first;
  int destLast = last;
  if (first + last > destLength) {
    destFirst = static_cast<int>(static_cast<long long>(first) * destLength / (first + last));
    destLast = destLength - destFirst;
  }
  source = {{sourceStart, sourceStart + first, sourceEnd - last, sourceEnd}};
  dest = {{destStart, destStart + destFirst, destEnd - destLast, destEnd}};
}

}  // namespace

std::vector<SlicePart> NineSlice::Split(const Rect& source, const Rect& dest, const Edges& corner) {
  std::vector<SlicePart> parts;
  if (source.Width() <= 0 || source.Height() <= 0 || dest.Width() <= 0 || dest.Height() <= 0) return parts;
  Cuts sx, dx, sy, dy;
  Bands(source.left, source.right, dest.left, dest.right, corner.left, corner.right, sx, dx);
  Bands(source.top, source.bottom, dest.top, dest.bottom, corner.top, corner.bottom, sy, dy);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const SlicePart part{{sx.at[column], sy.at[row], sx.at[column + 1], sy.at[row + 1]},
                           {dx.at[column], dy.at[row], dx.at[column + 1], dy.at[row + 1]}};
      if (part.source.Width() > 0 && part.source.Height() > 0 && part.dest.Width() > 0 && part.dest.Height() > 0) {
        parts.push_back(part);
      }
    }
  }
  return parts;
}

}  // namespace skinui
