// Nine-slice geometry: which part of the image goes where when corners stay unscaled.

#include "skinui/NineSlice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using skinui::Edges;
using skinui::NineSlice;
using skinui::Rect;
using skinui::SlicePart;

// Prints each part as "[source -> dest]", each rectangle as left,top,right,bottom, so a failing
// case shows the parts actually returned.
std::string Describe(const std::vector<SlicePart>& parts) {
  std::string text;
  for (const SlicePart& p : parts) {
    auto r = [](const Rect& x) {
      return std::to_string(x.left) + "," + std::to_string(x.top) + "," + std::to_string(x.right) + "," +
             std::to_string(x.bottom);
    };
    text += "[" + r(p.source) + " -> " + r(p.dest) + "] ";
  }
  return text;
}

// The vectors are compared in order: the parts run row by row from the top, left to right within a
// row. In the four-corner case the source splits at 13 and 17 and the destination at 3 and 27. In
// the first progress case the right 110 pixels are kept, so 50 source columns stretch to 225 - 110
// = 115.
TEST(NineSliceTest, PartsKeepTheCornersAndStretchTheRest) {
  struct Case {
    const char* what;
    Rect source, dest;
    Edges corner;
    std::vector<SlicePart> parts;
  };
  // When the destination is narrower than both corners, the corners shrink to fit: 4 + 4 source
  // pixels become 2 + 2 and there is no middle. When the corners cover the source, the right
  // corner is cut to leave one column to stretch: 8 + 8 in 10 leaves it 1 wide, and 3 + 3 in 6
  // leaves it 2.
  const Case cases[] = {
      {"no corners: one stretched part", {0, 0, 10, 10}, {5, 5, 45, 25}, {}, {{{0, 0, 10, 10}, {5, 5, 45, 25}}}},
      {"corners along one axis",
       {0, 0, 10, 4},
       {0, 0, 30, 4},
       {3, 0, 2, 0},
       {{{0, 0, 3, 4}, {0, 0, 3, 4}}, {{3, 0, 8, 4}, {3, 0, 28, 4}}, {{8, 0, 10, 4}, {28, 0, 30, 4}}}},
      {"all four corners, a source inside the image",
       {10, 10, 20, 20},
       {0, 0, 30, 20},
       {3, 3, 3, 3},
       {{{10, 10, 13, 13}, {0, 0, 3, 3}},
        {{13, 10, 17, 13}, {3, 0, 27, 3}},
        {{17, 10, 20, 13}, {27, 0, 30, 3}},
        {{10, 13, 13, 17}, {0, 3, 3, 17}},
        {{13, 13, 17, 17}, {3, 3, 27, 17}},
        {{17, 13, 20, 17}, {27, 3, 30, 17}},
        {{10, 17, 13, 20}, {0, 17, 3, 20}},
        {{13, 17, 17, 20}, {3, 17, 27, 20}},
        {{17, 17, 20, 20}, {27, 17, 30, 20}}}},
      // The progress fill: its right 110 pixels kept, rows 10..20 stretched (here not at all).
      {"progress fill wider than its head",
       {0, 0, 160, 30},
       {0, 0, 225, 30},
       {0, 10, 110, 10},
       {{{0, 0, 50, 10}, {0, 0, 115, 10}},
        {{50, 0, 160, 10}, {115, 0, 225, 10}},
        {{0, 10, 50, 20}, {0, 10, 115, 20}},
        {{50, 10, 160, 20}, {115, 10, 225, 20}},
        {{0, 20, 50, 30}, {0, 20, 115, 30}},
        {{50, 20, 160, 30}, {115, 20, 225, 30}}}},
      {"progress fill narrower than its head: the head's end only",
       {0, 0, 160, 30},
       {0, 0, 60, 30},
       {0, 0, 60, 0},
       {{{100, 0, 160, 30}, {0, 0, 60, 30}}}},
      {"destination narrower than the corners shrinks them",
       {0, 0, 10, 10},
       {0, 0, 4, 10},
       {4, 0, 4, 0},
       {{{0, 0, 4, 10}, {0, 0, 2, 10}}, {{6, 0, 10, 10}, {2, 0, 4, 10}}}},
      {"corners larger than the source are cut to leave a pixel to stretch",
       {0, 0, 10, 10},
       {0, 0, 20, 10},
       {8, 0, 8, 0},
       {{{0, 0, 8, 10}, {0, 0, 8, 10}}, {{8, 0, 9, 10}, {8, 0, 19, 10}}, {{9, 0, 10, 10}, {19, 0, 20, 10}}}},
      {"corners filling the source exactly", {0, 0, 6, 2}, {0, 0, 12, 2}, {3, 0, 3, 0},
       {{{0, 0, 3, 2}, {0, 0, 3, 2}}, {{3, 0, 4, 2}, {3, 0, 10, 2}}, {{4, 0, 6, 2}, {10, 0, 12, 2}}}},
      {"empty destination", {0, 0, 10, 10}, {5, 5, 5, 30}, {2, 2, 2, 2}, {}},
      {"inverted destination", {0, 0, 10, 10}, {30, 0, 0, 30}, {}, {}},
      {"empty source", {4, 4, 4, 9}, {0, 0, 10, 10}, {}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<SlicePart> parts = NineSlice::Split(c.source, c.dest, c.corner);
    EXPECT_EQ(parts, c.parts) << c.what << ": " << Describe(parts);
    // The parts tile the destination.
    long long area = 0;
    // The parts must tile the destination, so their areas add up to its area. The sums are done in
    // long long.
    for (const SlicePart& p : parts) area += static_cast<long long>(p.dest.Width()) * p.dest.Height();
    // Cases that expect no parts, such as an empty or inverted rectangle, expect no area either.
    const long long whole = c.parts.empty() ? 0 : static_cast<long long>(c.dest.Width()) * c.dest.Height();
    EXPECT_EQ(area, whole) << c.what;
  }
}

}  // namespace
