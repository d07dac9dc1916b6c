// Painting small layouts offscreen with the embedded skin's images and looking at the pixels:
// colours with alpha, image layers and their places, the state images of buttons and options,
// text placement and the CJK fallback, the window's corners and the dirty rectangle.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "commonlib/util/StringUtils.h"
#include "skinui/ImageCache.h"
#include "skinui/Layout.h"
#include "skinui/OffscreenRender.h"
#include "skinui/Painter.h"
#include "skinui/TextPainter.h"

namespace {

using skinui::Colour;
using skinui::Control;
using skinui::Layout;
using skinui::OffscreenRender;
using skinui::Rect;

// Records the error text and the XML without stopping the test, and returns null when parsing
// fails.
std::unique_ptr<Layout> Parse(const std::string& xml) {
  std::wstring error;
  auto layout = Layout::Parse(xml, error);
  EXPECT_TRUE(layout) << WideToUtf8(error) << "\n" << xml;
  return layout;
}

// Takes the byte at shift from a 0xAARRGGBB colour: 24 is alpha, 16 red, 8 green and 0 blue.
int Channel(Colour c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// Returns the largest difference over all four channels, alpha included; 0xFF102030 and 0xFF122031
// are 2 apart. The tests use it as a tolerance for rounding in blending and scaling.
int Distance(Colour a, Colour b) {
  int most = 0;
  for (int shift : {0, 8, 16, 24}) most = std::max(most, std::abs(Channel(a, shift) - Channel(b, shift)));
  return most;
}

// A pixel of a skin image as 0xAARRGGBB, not premultiplied.
Colour ImagePixel(const std::string& file, int x, int y) {
  // Cairo ARGB32 pixels are premultiplied native-endian 32-bit words. So the word is copied whole,
  // and each colour channel is divided back by alpha with rounding: 64 at alpha 128 gives (64 *
  // 255 + 64) / 128 = 128.
  cairo_surface_t* image = skinui::ImageCache::Embedded().Get(file);
  EXPECT_NE(image, nullptr) << file;
  if (!image) return 0;
  const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
  uint32_t p = 0;
  std::memcpy(&p, row + 4 * x, 4);
  const uint32_t a = p >> 24;
  // A fully transparent pixel has no colour to recover, so it returns 0, which also avoids a
  // division by zero.
  if (a == 0) return 0;
  auto un = [&](int shift) { return ((((p >> shift) & 0xFF) * 255 + a / 2) / a) << shift; };
  return (a << 24) | un(16) | un(8) | un(0);
}

// The ink of a control's text: what differs from the same layout with the text's colour cleared.
Rect TextInk(const Layout& layout, const wchar_t* name) {
  // Renders once with the text's colour and once with colour 0, then puts the colour back so the
  // caller's layout is unchanged.
  Control* control = layout.Root().Find(name);
  const OffscreenRender with(layout);
  const Colour colour = control->TextColour();
  control->SetTextColour(0);
  const OffscreenRender without(layout);
  control->SetTextColour(colour);
  // Starts inverted, with left at the width and right at 0. If no pixel differs by 40 or more, the
  // result stays empty and callers can test left < right.
  Rect ink{with.Width(), with.Height(), 0, 0};
  for (int y = 0; y < with.Height(); ++y) {
    for (int x = 0; x < with.Width(); ++x) {
      if (Distance(with.Pixel(x, y), without.Pixel(x, y)) < 40) continue;
      // Grows the box to include the pixel; right and bottom are exclusive.
      ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1), std::max(ink.bottom, y + 1)};
    }
  }
  return ink;
}

// Each case paints a box in colour over a root in over, and checks the centre pixel against
// straight-alpha source-over blending. For #80FF0000 over white, alpha is 128/255, so green and
// blue become 255 * 127/255 + 0.5 = 127.5, truncated to 127, while red stays 255. A six-digit
// colour is opaque and shows unchanged.
TEST(PainterTest, ColoursBlendByTheirAlpha) {
  struct Case {
    const char* colour;
    Colour over;  // the root's
  };
  const Case cases[] = {{"#FFFF0000", 0xFFFFFFFF},
                        {"#80FF0000", 0xFFFFFFFF},
                        {"#400000FF", 0xFF00FF00},
                        {"#00FF0000", 0xFFFFFFFF},
                        {"#123456", 0xFF000000}};
  for (const Case& c : cases) {
    char overText[16];
    // Writes the root's colour back as an eight-digit hex attribute, alpha first.
    std::snprintf(overText, sizeof overText, "#%08X", c.over);
    auto layout = Parse(std::string(R"(<skin width="20" height="20"><vbox background=")") + overText +
                        R"("><box background=")" + c.colour + R"("/></vbox></skin>)");
    ASSERT_TRUE(layout);
    const Colour top = layout->Root().Children()[0]->BackgroundColour();
    const double alpha = (top >> 24) / 255.0;
    Colour expected = 0xFF000000;
    for (int shift : {0, 8, 16}) {
      const int mixed = static_cast<int>(Channel(top, shift) * alpha + Channel(c.over, shift) * (1 - alpha) + 0.5);
      expected |= static_cast<Colour>(mixed) << shift;
    }
    // A difference of 1 is allowed for the renderer's rounding.
    EXPECT_LE(Distance(OffscreenRender(*layout).Pixel(10, 10), expected), 1) << c.colour;
  }
}

// The box fills the 100 by 40 window, and a layer's dest and source are pixel rectangles. When
// dest and source are both 50 by 30, pixel (30,20) maps unscaled to image pixel (20,15). When the
// destination starts at x 50 and runs past the box, pixel (99,20) shows image pixel (99 - 50, 20 -
// 5). A dest with three numbers, or with a number too large, is not drawn, but the next layer in
// the same attribute still is.
TEST(PainterTest, ImageLayersGoToTheirPlaceAndBadLayersAreSkipped) {
  struct Case {
    const char* what;
    const char* image;
    int x, y;          // a pixel in the 100 x 40 box
    const char* file;  // null: the white background; else the image pixel at (fx, fy)
    int fx, fy;
  };
  const Case cases[] = {
      {"whole image stretched over the box", "file='btn_public_0.png'", 50, 20, "btn_public_0.png", 35, 13},
      {"inside the destination", "file='progress_bk.png' dest='10,5,60,35' source='0,0,50,30'", 30, 20,
       "progress_bk.png", 20, 15},
      {"outside the destination", "file='progress_bk.png' dest='10,5,60,35' source='0,0,50,30'", 80, 20, nullptr, 0, 0},
      {"a destination out of the box is clipped", "file='progress_bk.png' dest='50,5,550,35'", 99, 20,
       "progress_bk.png", 49, 15},
      {"an unknown file draws nothing", "file='no-such.png'", 50, 20, nullptr, 0, 0},
      {"a malformed layer is skipped, the next drawn",
       "file='btn_gray_2.png' dest='0,0,100' file='btn_public_2.png' dest='0,0,70,26'", 35, 13, "btn_public_2.png", 35,
       13},
      {"the later layer lies over the earlier",
       "file='btn_gray_2.png' dest='0,0,70,26' file='btn_public_1.png' dest='0,0,70,26'", 35, 13, "btn_public_1.png",
       35, 13},
      {"huge numbers draw nothing", "file='btn_public_0.png' dest='0,0,99999999999,40'", 50, 20, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string xml = std::string(R"(<skin width="100" height="40"><vbox background="#FFFFFFFF"><box image=")") +
                            c.image + R"("/></vbox></skin>)";
    auto layout = Parse(xml);
    ASSERT_TRUE(layout) << c.what;
    // A null file means nothing may be drawn at that pixel, so the white background is expected.
    const Colour expected = c.file ? ImagePixel(c.file, c.fx, c.fy) : 0xFFFFFFFF;
    const Colour got = OffscreenRender(*layout).Pixel(c.x, c.y);
    // Up to 2 is allowed for scaling and for undoing the premultiplication.
    EXPECT_LE(Distance(got, expected), 2) << c.what << std::hex << ": " << got << " vs " << expected;
  }
}

// The buttons' and options' images follow their state; a disabled one without an image of its
// own is drawn faded.
TEST(PainterTest, StatesChooseTheirImages) {
  // Each control is as large as its images, so they are drawn one to one. Pushed shows the pressed
  // image whether or not the control is hot. A disabled image wins even over hot and pushed. plain
  // has only a normal image and keeps it when hot or pushed. A selected option shows its selected
  // image even when hot.
  auto layout = Parse(R"(<skin width="200" height="40"><hbox background="#FFFFFFFF">
      <button name="all" width="70" height="26" image="file='btn_public_0.png'" hover-image="file='btn_public_1.png'"
              pressed-image="file='btn_public_2.png'" disabled-image="file='btn_gray_0.png'"/>
      <button name="plain" width="70" height="26" image="file='btn_public_0.png'"/>
      <option name="opt" width="14" height="14" image="file='check_0.png'" hover-image="file='check_0_hot.png'"
              selected-image="file='check_1.png'"/>
    </hbox></skin>)");
  ASSERT_TRUE(layout);
  Control& root = layout->Root();
  struct Case {
    const wchar_t* name;
    bool hot, pushed, enabled, selected;
    const char* file;  // the image expected at the control's middle
  };
  const Case cases[] = {
      {L"all", false, false, true, false, "btn_public_0.png"}, {L"all", true, false, true, false, "btn_public_1.png"},
      {L"all", true, true, true, false, "btn_public_2.png"},   {L"all", false, true, true, false, "btn_public_2.png"},
      {L"all", true, true, false, false, "btn_gray_0.png"},    {L"plain", true, false, true, false, "btn_public_0.png"},
      {L"plain", true, true, true, false, "btn_public_0.png"}, {L"opt", false, false, true, false, "check_0.png"},
      {L"opt", true, false, true, false, "check_0_hot.png"},   {L"opt", false, false, true, true, "check_1.png"},
      {L"opt", true, false, true, true, "check_1.png"},
  };
  for (const Case& c : cases) {
    Control* control = root.Find(c.name);
    control->SetHot(c.hot);
    control->SetPushed(c.pushed);
    control->SetEnabled(c.enabled);
    control->SetSelected(c.selected);
    // The control is as large as its images: every opaque pixel of the image is the render's.
    const Rect place = control->Position();
    cairo_surface_t* image = skinui::ImageCache::Embedded().Get(c.file);
    ASSERT_NE(image, nullptr) << c.file;
    // Equal sizes mean image pixel (x, y) lands at (left + x, top + y) in the render.
    ASSERT_EQ(place.Width(), cairo_image_surface_get_width(image));
    ASSERT_EQ(place.Height(), cairo_image_surface_get_height(image));
    const OffscreenRender render(*layout);
    int compared = 0;
    int different = 0;
    for (int y = 0; y < place.Height(); ++y) {
      for (int x = 0; x < place.Width(); ++x) {
        const Colour expected = ImagePixel(c.file, x, y);
        // Translucent image pixels mix with the white behind them, so only fully opaque ones are
        // compared.
        if ((expected >> 24) != 0xFF) continue;
        ++compared;
        different += Distance(render.Pixel(place.left + x, place.top + y), expected) > 3;
      }
    }
    // At least one pixel must be compared, so an image with no opaque pixel cannot pass by
    // checking nothing.
    EXPECT_GT(compared, 0);
    EXPECT_EQ(different, 0) << WideToUtf8(c.name) << " hot " << c.hot << " pushed " << c.pushed << " enabled "
                            << c.enabled << " selected " << c.selected;
    // Restores the normal state, because a later case may use the same control.
    control->SetHot(false);
    control->SetPushed(false);
    control->SetEnabled(true);
    control->SetSelected(false);
  }

  // Disabled without a disabled image: between the normal face and the background.
  Control* plain = root.Find(L"plain");
  // 35 is half of plain's 70 pixel width. The faded face must differ from the normal one by more
  // than 40 and lie nearer to white.
  const int x = plain->Position().left + 35;
  const Colour normal = OffscreenRender(*layout).Pixel(x, 13);
  plain->SetEnabled(false);
  const Colour faded = OffscreenRender(*layout).Pixel(x, 13);
  EXPECT_GT(Distance(faded, normal), 40);
  EXPECT_LT(Distance(faded, 0xFFFFFFFF), Distance(normal, 0xFFFFFFFF));
}

// The fill covers (value - min) / (max - min) of the bar's 100 pixels. 150 gives 50/200, which is
// 25 pixels; min gives none and max gives all 100. 299 gives 99.5, which must count as 99 columns.
TEST(PainterTest, AProgressForegroundCoversItsValuesShare) {
  auto layout = Parse(R"(<skin width="100" height="26"><vbox background="#FFFFFFFF">
      <progress name="p" min="100" max="300" value="150" fore-image="file='btn_public_0.png'"/></vbox></skin>)");
  ASSERT_TRUE(layout);
  struct Case {
    int value;
    int filled;  // pixels of 100
  };
  for (const Case& c : {Case{150, 25}, Case{100, 0}, Case{300, 100}, Case{299, 99}}) {
    layout->Root().Find(L"p")->SetValue(c.value);
    const OffscreenRender render(*layout);
    int covered = 0;
    // Counts the columns of row 13 that differ from the white background by more than 40.
    for (int x = 0; x < 100; ++x) covered += Distance(render.Pixel(x, 13), 0xFFFFFFFF) > 40;
    EXPECT_EQ(covered, c.filled) << c.value;
  }
}

// The text box is the label's rectangle minus its text padding. The ink must lie within 2 pixels
// of the padded left or right edge, or be centred within 2. It must never go outside the box, and
// the space above and below must be equal within 3. The bottom padding of 20 in the last case
// moves the centre up with the box.
TEST(PainterTest, TextIsAlignedAndCentredVertically) {
  struct Case {
    const char* align;
    const char* padding;
  };
  const Case cases[] = {{"left", "0,0,0,0"},  {"center", "0,0,0,0"}, {"right", "0,0,0,0"},
                        {"left", "50,0,0,0"}, {"right", "0,0,50,0"}, {"center", "0,0,0,20"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.align) + " padding " + c.padding);
    auto layout = Parse(std::string(R"(<skin width="240" height="60"><font face="宋体" size="12"/>
        <vbox background="#FFFFFFFF" padding="20,10,20,10"><label name="l" text="安装目录" color="#FF000000" align=")") +
                        c.align + R"(" text-padding=")" + c.padding + R"("/></vbox></skin>)");
    ASSERT_TRUE(layout);
    const Control* label = layout->Root().Find(L"l");
    const skinui::Edges& pad = label->TextPadding();
    // Built from the padding read back from the control, so the expected box follows what was
    // parsed.
    const Rect box{label->Position().left + pad.left, label->Position().top + pad.top,
                   label->Position().right - pad.right, label->Position().bottom - pad.bottom};
    const Rect ink = TextInk(*layout, L"l");
    ASSERT_LT(ink.left, ink.right) << "no text drawn";
    // Four characters of 12 pixels.
    EXPECT_GE(ink.Width(), 40);
    EXPECT_LE(ink.Width(), 50);
    const int leftGap = ink.left - box.left;
    const int rightGap = box.right - ink.right;
    if (std::string(c.align) == "left") EXPECT_LE(leftGap, 2) << leftGap;
    if (std::string(c.align) == "right") EXPECT_LE(rightGap, 2) << rightGap;
    if (std::string(c.align) == "center") EXPECT_LE(std::abs(leftGap - rightGap), 2) << leftGap << " " << rightGap;
    EXPECT_GE(leftGap, 0);
    EXPECT_GE(rightGap, 0);
    // Compares the space above the ink with the space below it.
    EXPECT_LE(std::abs((ink.top - box.top) - (box.bottom - ink.bottom)), 3) << ink.top << " " << ink.bottom;
  }
}

// 120 pixels cannot hold the sentence on one line. The ink must be taller than 24 pixels, start
// below the top and end above the bottom of the 60 pixel window, and end left of x 120.
TEST(PainterTest, ALabelTooNarrowForItsTextTakesMoreLines) {
  auto layout = Parse(R"(<skin width="120" height="60"><vbox background="#FFFFFFFF">
      <label name="l" text="您已经安装了KavroQelm，是否覆盖安装？" color="#FF000000" align="left"/></vbox></skin>)");
  ASSERT_TRUE(layout);
  const Rect ink = TextInk(*layout, L"l");
  EXPECT_GE(ink.left, 0);
  EXPECT_LT(ink.right, 120);
  EXPECT_GT(ink.Height(), 24) << "one line of 12 pixels would be cut";
  EXPECT_GT(ink.top, 0);
  EXPECT_LT(ink.bottom, 60);
}

// MissingGlyphs counts the characters that cannot be drawn with the given face at size 12. An
// empty or uninstalled face name must still show Chinese text, Latin digits and full-width
// punctuation.
TEST(PainterTest, ChineseTextsFindAnInstalledFace) {
  struct Case {
    const wchar_t* face;
    const wchar_t* text;
    bool shown;
  };
  const Case cases[] = {
      {L"宋体", L"安装目录无效，请选择正确的目录", true},
      {L"微软雅黑", L"剩余150.00MB @ 2.00KB/s", true},
      {L"", L"未勾选“同意软件许可协议”。", true},
      {L"No Such Face", L"《用户许可协议》", true},
      // A private-use character has no glyph anywhere: the check can see a box.
      {L"宋体", L"安装\uE000", false},
  };
  for (const Case& c : cases) {
    const int missing = skinui::TextPainter::MissingGlyphs(c.text, {c.face, 12});
    // Zero missing characters means the text is shown.
    EXPECT_EQ(missing == 0, c.shown) << WideToUtf8(c.text) << ": " << missing;
  }
}

// With corner 4, the window's extreme corner pixels are partly transparent. (4,4), inside the
// rounding, and (20,0), on the top edge between the corners, are fully the selected page's green.
// After SelectPage(1) the centre is the second page's red, with none of the hidden first page's
// green.
TEST(PainterTest, CornersAreRoundedAndHiddenControlsNotPainted) {
  auto layout = Parse(R"(<skin width="40" height="40" corner="4"><vbox background="#FF0000FF">
      <tabs page="0"><box background="#FF00FF00"/><box background="#FFFF0000"/></tabs></vbox></skin>)");
  ASSERT_TRUE(layout);
  const OffscreenRender render(*layout);
  EXPECT_LT(render.Pixel(0, 0) >> 24, 0xFFu);
  EXPECT_LT(render.Pixel(39, 39) >> 24, 0xFFu);
  EXPECT_EQ(render.Pixel(4, 4), 0xFF00FF00u);
  EXPECT_EQ(render.Pixel(20, 0), 0xFF00FF00u);

  // The root's first child is the <tabs>.
  ASSERT_TRUE(layout->Root().Children()[0]->SelectPage(1));
  EXPECT_EQ(OffscreenRender(*layout).Pixel(20, 20), 0xFFFF0000u);
}

// The surface is first filled magenta, then painted with the dirty rectangle 10,10,20,30. Only
// pixels inside it change, and its right and bottom edges are exclusive. (10,10) and (15,20) turn
// blue, while (9,20), (20,20) and (15,30) stay magenta.
TEST(PainterTest, OnlyTheDirtyRectangleIsPainted) {
  auto layout = Parse(R"(<skin width="40" height="40"><vbox background="#FF0000FF"/></skin>)");
  ASSERT_TRUE(layout);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 0, 1);
  cairo_paint(cr);
  skinui::Painter().Paint(*layout, cr, Rect{10, 10, 20, 30});
  cairo_destroy(cr);
  // Cairo needs the surface flushed before its data is read directly.
  cairo_surface_flush(surface);
  auto pixel = [surface](int x, int y) {
    // Reads the raw word. With full alpha, premultiplied and straight values are equal, so it
    // compares directly with 0xAARRGGBB.
    uint32_t p = 0;
    std::memcpy(&p, cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + 4 * x, 4);
    return p;
  };
  EXPECT_EQ(pixel(15, 20), 0xFF0000FFu);
  EXPECT_EQ(pixel(10, 10), 0xFF0000FFu);
  EXPECT_EQ(pixel(9, 20), 0xFFFF00FFu);
  EXPECT_EQ(pixel(20, 20), 0xFFFF00FFu);
  EXPECT_EQ(pixel(15, 30), 0xFFFF00FFu);
  cairo_surface_destroy(surface);
}

}  // namespace
