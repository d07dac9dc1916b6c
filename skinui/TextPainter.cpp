/*
 * Draws and measures text with Pango on a Cairo context. MakeLayout builds one layout shared by
 * both paths: fixed font options, the layout's face followed by fallback families, a pixel size,
 * and single-paragraph text. Draw then places the layout's logical box inside the target
 * rectangle. MissingGlyphs only asks the layout how many characters had no glyph. Every layout
 * made here is released by the caller that made it.
 */
#include "skinui/TextPainter.h"

#include <pango/pangocairo.h>

#include "commonlib/util/StringUtils.h"

namespace skinui {

namespace {

// These families are appended after the layout's own face, so text the face cannot show still
// finds a font.
constexpr char kFallbacks[] = "Noto Sans CJK SC,WenQuanYi Micro Hei,WenQuanYi Zen Hei,Noto Sans,DejaVu Sans,sans-serif";

// The caller owns the returned layout and must g_object_unref it.
PangoLayout* MakeLayout(cairo_t* cr, const std::wstring& text, const FontFace& font) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // Grey antialiasing with metrics hinting: the same look on any surface, crisp at 12 pixels.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
  cairo_font_options_destroy(options);
  // Without this the layout keeps the context's old options and metrics.
  pango_layout_context_changed(layout);

  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, TextPainter::Families(font.face).c_str());
  // The size is absolute, in pixels; a size of zero or less becomes 12.
  pango_font_description_set_absolute_size(description, (font.size > 0 ? font.size : 12) * PANGO_SCALE);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  const std::string utf8 = WideToUtf8(text);
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  // In this mode, line breaks in the text do not start new paragraphs, so the text stays one
  // layout line unless wrapping is set.
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  return layout;
}

}  // namespace

std::string TextPainter::Families(const std::wstring& face) {
  const std::string name = WideToUtf8(face);
  // The face "X" gives "X," followed by the fallbacks; an empty face gives the fallbacks alone.
  return name.empty() ? kFallbacks : name + "," + kFallbacks;
}

void TextPainter::Draw(cairo_t* cr, const std::wstring& text, const FontFace& font, Colour colour, const Rect& box,
                       TextAlign align, bool wrap) {
  // The colour is ARGB with alpha in the top byte, so a zero alpha draws nothing.
  if (text.empty() || (colour >> 24) == 0 || box.Width() <= 0 || box.Height() <= 0) return;
  PangoLayout* layout = MakeLayout(cr, text, font);
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  // Subtracting logical.x makes the logical box, not the layout origin, start at box.left.
  int x = box.left - logical.x;
  // Wrapping applies only when the single line overflows the box.
  if (wrap && logical.width > box.Width()) {
    // Pango aligns the lines within the width; its extents then hold the offset.
    pango_layout_set_width(layout, box.Width() * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, align == TextAlign::kCenter  ? PANGO_ALIGN_CENTER
                                       : align == TextAlign::kRight ? PANGO_ALIGN_RIGHT
                                                                    : PANGO_ALIGN_LEFT);
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    // The origin goes at box.left, because Pango's own alignment now places each line within the
    // width.
    x = box.left;
  } else if (align == TextAlign::kCenter) {
    // For a box 100 wide and text 60 wide, x moves 20 right. Text wider than the box gets a
    // negative offset and is clipped on both sides.
    x += (box.Width() - logical.width) / 2;
  } else if (align == TextAlign::kRight) {
    x += box.Width() - logical.width;
  }
  // For a box 30 high and text 16 high, the logical top lands 7 below box.top; subtracting
  // logical.y turns that into the layout origin.
  const int y = box.top + (box.Height() - logical.height) / 2 - logical.y;
  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, box.Width(), box.Height());
  // Text that still overflows (unwrapped or too tall) is cut at the box.
  cairo_clip(cr);
  cairo_set_source_rgba(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0,
                        (colour >> 24) / 255.0);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  // Restoring drops the clip and the source colour, so the caller's context is unchanged.
  cairo_restore(cr);
  g_object_unref(layout);
}

int TextPainter::MissingGlyphs(const std::wstring& text, const FontFace& font) {
  // This 1x1 surface only gives the layout a Cairo context; nothing is drawn on it.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = MakeLayout(cr, text, font);
  const int missing = pango_layout_get_unknown_glyphs_count(layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return missing;
}

}  // namespace skinui
