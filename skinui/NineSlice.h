#pragma once
// Where the parts of an image go when it is stretched with fixed corners: the corners keep their
// size, the edges stretch along one axis and the middle along both. A destination smaller than
// its two corners shrinks them in proportion, so nothing is drawn outside it.

#include <vector>

#include "skinui/Control.h"

namespace skinui {

struct SlicePart {
  Rect source;
  Rect dest;
  bool operator==(const SlicePart&) const = default;
};

class NineSlice {
 public:
  // The parts with an area in both rectangles, row by row. Corners that leave the source nothing
  // to stretch are cut to leave it one pixel.
  static std::vector<SlicePart> Split(const Rect& source, const Rect& dest, const Edges& corner);
};

}  // namespace skinui
