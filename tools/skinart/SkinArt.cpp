// Draws the skin's images into a folder: the installer's own art, made with cairo so that it can
// be changed and drawn again (tools/skinart/make-art.sh writes it into skin/).
//
//   kvskinart <folder>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rgba {
  double r, g, b, a;
};

// Splits a 0xAARRGGBB value into components in 0..1 with alpha from the top byte; for example
// Hex(0xB3FFFFFF) gives white with alpha 179/255, about 0.70.
constexpr Rgba Hex(uint32_t argb) {
  return {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0, (argb >> 24) / 255.0};
}

// The skin's palette.
constexpr Rgba kBrand = Hex(0xFF1F7AE0);
constexpr Rgba kBrandLight = Hex(0xFF3D93F2);
constexpr Rgba kBrandDark = Hex(0xFF1763BD);
constexpr Rgba kNavy = Hex(0xFF0B2F63);
constexpr Rgba kWhite = Hex(0xFFFFFFFF);
constexpr Rgba kLine = Hex(0xFFC5CCD5);
constexpr Rgba kTrack = Hex(0xFFE4E9F0);

void Source(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Adds a closed rounded rectangle as a fresh sub-path, clockwise from the top-right corner with
// four quarter arcs; the new sub-path stops cairo_arc from drawing a line in from the previous
// current point. The caller fills or strokes it.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void VerticalGradient(cairo_t* cr, double top, double bottom, Rgba from, Rgba to) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, top, 0, bottom);
  cairo_pattern_add_color_stop_rgba(p, 0, from.r, from.g, from.b, from.a);
  cairo_pattern_add_color_stop_rgba(p, 1, to.r, to.g, to.b, to.a);
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
}

// Text centred on (cx, cy).
void Text(cairo_t* cr, const char* text, const char* font, double cx, double cy, Rgba colour) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* d = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  pango_layout_set_text(layout, text, -1);
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  Source(cr, colour);
  // Moves to the layout's top-left so that the centre of its logical box, not its ink, lands on
  // (cx, cy); a 100 by 20 box at offset 0 centred on (270, 110) starts at (220, 100).
  cairo_move_to(cr, cx - logical.width / 2.0 - logical.x, cy - logical.height / 2.0 - logical.y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

// One image to write: the file name, the surface size in pixels, and the painter, which receives
// that same width and height.
struct Art {
  std::string name;
  int width, height;
  std::function<void(cairo_t*, int, int)> draw;
};

// The banner behind the window's top: a deep blue field with soft rings and the product's name.
void Banner(cairo_t* cr, int w, int h, double nameY, const char* nameFont) {
  // The field runs diagonally from navy at the top-left corner to the brand blue at the
  // bottom-right.
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, h);
  cairo_pattern_add_color_stop_rgb(p, 0, kNavy.r, kNavy.g, kNavy.b);
  cairo_pattern_add_color_stop_rgb(p, 1, kBrand.r, kBrand.g, kBrand.b);
  cairo_set_source(cr, p);
  cairo_paint(cr);
  cairo_pattern_destroy(p);
  // Each row is centre x, centre y and radius; centres may lie off the image so only an arc shows,
  // e.g. on the 540-wide banner the first ring sits at (459, -20) with radius 140, and a smaller
  // disc at 70 percent is laid over each.
  const double rings[][3] = {{w * 0.85, -20, 140}, {w * 0.1, h + 30.0, 170}, {w * 0.95, h * 0.9, 90}};
  for (const auto& ring : rings) {
    cairo_arc(cr, ring[0], ring[1], ring[2], 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.06);
    cairo_fill(cr);
    cairo_arc(cr, ring[0], ring[1], ring[2] * 0.7, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.05);
    cairo_fill(cr);
  }
  Text(cr, "KavroQelm", nameFont, w / 2.0, nameY, kWhite);
}

// A rounded button face with a light top edge.
void Button(cairo_t* cr, int w, int h, double radius, Rgba top, Rgba bottom, Rgba border) {
  // Inset by half a pixel and shrunk by one so the 1-pixel border stroke sits on pixel centres and
  // stays sharp.
  RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, radius);
  VerticalGradient(cr, 0, h, top, bottom);
  cairo_fill_preserve(cr);
  Source(cr, border);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

// The title-bar buttons: a glyph on a face that shows only when hot or pushed.
void CaptionButton(cairo_t* cr, int w, int h, bool close, int state) {
  // State 0 paints no face and leaves the transparent surface, so only the white glyph shows;
  // state 1 gets the brighter face and state 2 the darker or denser one.
  if (state > 0) {
    if (close) {
      cairo_set_source_rgba(cr, state == 1 ? 0.91 : 0.75, state == 1 ? 0.07 : 0.05, state == 1 ? 0.14 : 0.1, 1);
    } else {
      cairo_set_source_rgba(cr, 1, 1, 1, state == 1 ? 0.18 : 0.3);
    }
    cairo_paint(cr);
  }
  Source(cr, kWhite);
  cairo_set_line_width(cr, 1.5);
  // The glyph is 10 pixels across whatever the button size, so on the 30-pixel message close
  // button it fills a little more of the face.
  const double cx = w / 2.0, cy = h / 2.0, s = 5;
  if (close) {
    cairo_move_to(cr, cx - s, cy - s);
    cairo_line_to(cr, cx + s, cy + s);
    cairo_move_to(cr, cx + s, cy - s);
    cairo_line_to(cr, cx - s, cy + s);
  } else {
    // The minimise bar sits 0.75 below centre so its 1.5-pixel stroke starts on a pixel edge; on a
    // 32-pixel button it spans y 16.0 to 17.5.
    cairo_move_to(cr, cx - s, cy + 0.75);
    cairo_line_to(cr, cx + s, cy + 0.75);
  }
  cairo_stroke(cr);
}

void CheckBox(cairo_t* cr, int w, int h, bool checked, bool hot) {
  RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, 2);
  // Checked gives a filled blue box with a white tick; unchecked gives a white box whose grey
  // outline turns brand blue when hot.
  if (checked) {
    Source(cr, hot ? kBrandLight : kBrand);
    cairo_fill(cr);
    Source(cr, kWhite);
    cairo_set_line_width(cr, 1.8);
    // Tick points are fractions of the size; at 14 pixels they come to about (3.1, 7.3), (6.0,
    // 10.1) and (10.9, 4.2).
    cairo_move_to(cr, w * 0.22, h * 0.52);
    cairo_line_to(cr, w * 0.43, h * 0.72);
    cairo_line_to(cr, w * 0.78, h * 0.3);
    cairo_stroke(cr);
  } else {
    Source(cr, kWhite);
    cairo_fill_preserve(cr);
    Source(cr, hot ? kBrand : Hex(0xFF9AA5B1));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
}

// main writes the images in this order, so a repeated name would overwrite the earlier file.
std::vector<Art> Images() {
  std::vector<Art> art;
  art.push_back({"bg_progress.png", 540, 355, [](cairo_t* cr, int w, int h) {
                   Banner(cr, w, h, 110, "Sans Bold 34");
                   Text(cr, "GAME LAUNCHER", "Sans 10", w / 2.0, 150, Hex(0xB3FFFFFF));
                 }});
  art.push_back({"bg_header.png", 540, 100, [](cairo_t* cr, int w, int h) { Banner(cr, w, h, 52, "Sans Bold 24"); }});
  art.push_back({"progress_bk.png", 500, 30, [](cairo_t* cr, int w, int h) {
                   RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, 3);
                   Source(cr, kTrack);
                   cairo_fill_preserve(cr);
                   Source(cr, Hex(0xFFD5DCE5));
                   cairo_set_line_width(cr, 1);
                   cairo_stroke(cr);
                 }});
  // The fill stretches its left part and keeps the right 110 pixels (the bright head) as drawn,
  // so the left part is even along the bar.
  art.push_back({"progress_fore.png", 160, 30, [](cairo_t* cr, int w, int h) {
                   VerticalGradient(cr, 0, h, kBrandLight, kBrandDark);
                   // The body stops 3 pixels short of the right edge, where the rounded cap drawn
                   // next finishes the end.
                   cairo_rectangle(cr, 0, 0, w - 3, h);
                   cairo_fill(cr);
                   // The cap is 8 pixels wide with radius 3 and overlaps the body, so only the
                   // right-hand corners look rounded.
                   RoundedRect(cr, w - 8, 0, 8, h, 3);
                   VerticalGradient(cr, 0, h, kBrandLight, kBrandDark);
                   cairo_fill(cr);
                   // The glow covers the last 110 pixels, x 50 to 160 at the drawn width, rising
                   // from clear to 0.28 white and stopping at w - 3 like the body.
                   cairo_pattern_t* glow = cairo_pattern_create_linear(w - 110, 0, w, 0);
                   cairo_pattern_add_color_stop_rgba(glow, 0, 1, 1, 1, 0);
                   cairo_pattern_add_color_stop_rgba(glow, 1, 1, 1, 1, 0.28);
                   cairo_set_source(cr, glow);
                   cairo_rectangle(cr, w - 110, 0, 107, h);
                   cairo_fill(cr);
                   cairo_pattern_destroy(glow);
                   cairo_set_source_rgba(cr, 1, 1, 1, 0.22);
                   cairo_rectangle(cr, 0, 1, w - 3, 1);
                   cairo_fill(cr);
                 }});
  // Top and bottom colours for states 0, 1 and 2, indexed by the loop's state.
  const Rgba blue[3][2] = {{kBrandLight, kBrand}, {Hex(0xFF5AA5F5), kBrandLight}, {kBrand, kBrandDark}};
  for (int state = 0; state < 3; ++state) {
    // The lambdas capture state and the colour tables by value because they are only called after
    // Images has returned; by reference they would point at variables that no longer exist.
    art.push_back({"btn_public_" + std::to_string(state) + ".png", 70, 26, [=](cairo_t* cr, int w, int h) {
                     Button(cr, w, h, 3, blue[state][0], blue[state][1], kBrandDark);
                   }});
    art.push_back({"btn_install_" + std::to_string(state) + ".png", 200, 52, [=](cairo_t* cr, int w, int h) {
                     Button(cr, w, h, 6, blue[state][0], blue[state][1], kBrandDark);
                   }});
    const Rgba grey[3][2] = {{kWhite, Hex(0xFFF1F3F6)}, {kWhite, kWhite}, {Hex(0xFFE6E9ED), Hex(0xFFE6E9ED)}};
    art.push_back({"btn_gray_" + std::to_string(state) + ".png", 70, 26, [=](cairo_t* cr, int w, int h) {
                     Button(cr, w, h, 3, grey[state][0], grey[state][1], state == 1 ? kBrand : kLine);
                   }});
    art.push_back({"btn_min_" + std::to_string(state) + ".png", 32, 32,
                   [=](cairo_t* cr, int w, int h) { CaptionButton(cr, w, h, false, state); }});
    art.push_back({"btn_close_" + std::to_string(state) + ".png", 32, 32,
                   [=](cairo_t* cr, int w, int h) { CaptionButton(cr, w, h, true, state); }});
    art.push_back({"msg_close_" + std::to_string(state) + ".png", 30, 30,
                   [=](cairo_t* cr, int w, int h) { CaptionButton(cr, w, h, true, state); }});
  }
  art.push_back({"btn_install_3.png", 200, 52, [](cairo_t* cr, int w, int h) {
                   Button(cr, w, h, 6, Hex(0xFFC3CBD4), Hex(0xFFB3BCC7), Hex(0xFFA7B1BD));
                 }});
  // The option: unchecked, unchecked under the mouse, checked.
  art.push_back({"check_0.png", 14, 14, [](cairo_t* cr, int w, int h) { CheckBox(cr, w, h, false, false); }});
  art.push_back({"check_0_hot.png", 14, 14, [](cairo_t* cr, int w, int h) { CheckBox(cr, w, h, false, true); }});
  art.push_back({"check_1.png", 14, 14, [](cairo_t* cr, int w, int h) { CheckBox(cr, w, h, true, false); }});
  art.push_back({"edit_bk.png", 20, 30, [](cairo_t* cr, int w, int h) {
                   RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, 2);
                   Source(cr, kWhite);
                   cairo_fill_preserve(cr);
                   Source(cr, kLine);
                   cairo_set_line_width(cr, 1);
                   cairo_stroke(cr);
                 }});
  // A radius of w/2 - 0.5, 11.5 at 24 pixels, keeps the antialiased edge inside the image; a white
  // bar and dot are laid on it.
  art.push_back({"common_tip_icon.png", 24, 24, [](cairo_t* cr, int w, int h) {
                   cairo_arc(cr, w / 2.0, h / 2.0, w / 2.0 - 0.5, 0, 2 * M_PI);
                   Source(cr, Hex(0xFFF39C12));
                   cairo_fill(cr);
                   Source(cr, kWhite);
                   RoundedRect(cr, w / 2.0 - 1.5, 5, 3, 9.5, 1.5);
                   cairo_fill(cr);
                   cairo_arc(cr, w / 2.0, 17.5, 1.8, 0, 2 * M_PI);
                   cairo_fill(cr);
                 }});
  // A soft shadow to stretch around a window: corners of 12 pixels, the window over its middle.
  art.push_back({"shadow.png", 40, 40, [](cairo_t* cr, int w, int h) {
                   // Twelve nested rounded rectangles, each 1 pixel further in, with radius
                   // falling from 14 to 3 and alpha rising from 0.012 to 0.144. The layers add up,
                   // so the outer edge keeps 0.012 while the 18-pixel middle reaches about 0.63.
                   for (int i = 0; i < 12; ++i) {
                     RoundedRect(cr, i, i, w - 2 * i, h - 2 * i, 12 - i + 2);
                     cairo_set_source_rgba(cr, 0, 0, 0, 0.012 * (i + 1));
                     cairo_fill(cr);
                   }
                 }});
  // The window icon: a download arrow into a tray on the brand's blue.
  art.push_back({"app_icon.png", 64, 64, [](cairo_t* cr, int w, int h) {
                   // Inset 2 pixels, a 60-pixel square with radius 12 and a diagonal gradient from
                   // light blue to navy.
                   RoundedRect(cr, 2, 2, w - 4, h - 4, 12);
                   cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, h);
                   cairo_pattern_add_color_stop_rgb(p, 0, kBrandLight.r, kBrandLight.g, kBrandLight.b);
                   cairo_pattern_add_color_stop_rgb(p, 1, kNavy.r, kNavy.g, kNavy.b);
                   cairo_set_source(cr, p);
                   cairo_fill(cr);
                   cairo_pattern_destroy(p);
                   Source(cr, kWhite);
                   cairo_set_line_width(cr, 6);
                   cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                   cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                   // Fixed coordinates for the 64-pixel image: a shaft at x 32 from y 14 to 38, a
                   // head meeting at (32, 39), and an open tray from y 42 to 49.
                   cairo_move_to(cr, 32, 14);
                   cairo_line_to(cr, 32, 38);
                   cairo_move_to(cr, 21, 28);
                   cairo_line_to(cr, 32, 39);
                   cairo_line_to(cr, 43, 28);
                   cairo_stroke(cr);
                   cairo_move_to(cr, 16, 42);
                   cairo_line_to(cr, 16, 49);
                   cairo_line_to(cr, 48, 49);
                   cairo_line_to(cr, 48, 42);
                   cairo_stroke(cr);
                 }});
  return art;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the destination folder; anything else exits with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvskinart <folder>\n");
    return 2;
  }
  int failures = 0;
  for (const Art& art : Images()) {
    // A new ARGB32 surface starts fully transparent, which the caption buttons and the shadow rely
    // on for their unpainted areas.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, art.width, art.height);
    cairo_t* cr = cairo_create(surface);
    art.draw(cr, art.width, art.height);
    cairo_destroy(cr);
    // The folder is not created here; if it is missing, each write fails and is counted.
    const std::string path = std::string(argv[1]) + "/" + art.name;
    // A failed write is reported and counted, but the remaining images are still drawn, and any
    // failure makes the exit code 1.
    if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "kvskinart: cannot write %s\n", path.c_str());
      ++failures;
    }
    cairo_surface_destroy(surface);
  }
  return failures ? 1 : 0;
}
