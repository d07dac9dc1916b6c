#pragma once
// The image attribute strings of the layouts and of the code, e.g.
//   file='bar.png' dest='0,0,500,30' source='0,0,20,30' corner='3,3,3,3'
// where dest is the place within the control, source the part of the image and corner the
// nine-slice insets kept unscaled (left, top, right, bottom). A string may hold several layers,
// drawn in order; each `file` starts a new one. The strings come from layouts and from code that
// formats numbers into them, so a layer with anything malformed (a missing quote, a bad or huge
// number, an empty file name) is dropped and the rest still drawn; unknown keys are ignored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skinui/Control.h"

namespace skinui {

struct ImageLayer {
  std::string file;            // UTF-8, as stored in the skin archive
  std::optional<Rect> dest;    // relative to the control; the whole control when absent
  std::optional<Rect> source;  // within the image; the whole image when absent
  Edges corner;
  bool operator==(const ImageLayer&) const = default;
};

class ImageAttributes {
 public:
  // Coordinates beyond this are taken for garbage: no skin is that large.
  static constexpr int kLimit = 100000;

  static std::vector<ImageLayer> Parse(std::wstring_view text);
};

}  // namespace skinui
