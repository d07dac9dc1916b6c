#pragma once
// One line of text with pango: the layout's face first, then the installed CJK faces, so a
// Chinese text is shown in full where the layout names a face the system lacks ("宋体").

#include <string>

#include <cairo.h>

#include "skinui/Control.h"
#include "skinui/Layout.h"

namespace skinui {

class TextPainter {
 public:
  // The pango family list for a layout face: the face, then the fallbacks.
  static std::string Families(const std::wstring& face);
  // Draws the text within the box (clipped to it), aligned across and centred vertically. A face
  // size is in pixels, as the layouts give it. With wrap, a text wider than the box breaks into
  // lines (between words, or between characters where a word is too long, as in Chinese).
  static void Draw(cairo_t* cr, const std::wstring& text, const FontFace& font, Colour colour, const Rect& box,
                   TextAlign align, bool wrap = false);
  // The characters of the text that no installed face can show (they would be drawn as boxes).
  static int MissingGlyphs(const std::wstring& text, const FontFace& font);
};

}  // namespace skinui
