/*
 * Paints a layout into a cairo context by recursion over its control tree. Paint clips to the
 * window's rounded outline and to the optional dirty rectangle. PaintControl then draws each
 * visible control inside its own clip: background colour, the image StateImage picks for its
 * state, a progress bar's foreground and its text, all before its children. Image strings are
 * split into layers by ImageAttributes; each layer's file comes from the ImageCache and is drawn
 * part by part through NineSlice and DrawPart.
 */
#include "skinui/Painter.h"

#include <algorithm>
#include <cmath>

#include "skinui/ImageAttributes.h"
#include "skinui/ImageCache.h"
#include "skinui/NineSlice.h"
#include "skinui/TextPainter.h"
#include "skinui/Window.h"

namespace skinui {

namespace {

// These slot names must match the ones LayoutReader stores the image attributes under.
constexpr wchar_t kHotSlot[] = L"hover";
constexpr wchar_t kPushedSlot[] = L"pressed";
constexpr wchar_t kDisabledSlot[] = L"disabled";
constexpr wchar_t kSelectedSlot[] = L"selected";
constexpr wchar_t kForegroundSlot[] = L"foreground";
// A disabled control without an image of its own is drawn faded.
constexpr double kDisabledFade = 0.45;

// Rectangles whose edges only touch do not count as intersecting.
bool Intersects(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

Rect Intersection(const Rect& a, const Rect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Colour is 0xAARRGGBB, and each byte becomes a cairo channel from 0 to 1.
void SetColour(cairo_t* cr, Colour colour) {
  cairo_set_source_rgba(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0,
                        (colour >> 24) / 255.0);
}

void FillRect(cairo_t* cr, const Rect& r, Colour colour) {
  // Fully transparent colours and empty rectangles draw nothing.
  if ((colour >> 24) == 0 || r.Width() <= 0 || r.Height() <= 0) return;
  SetColour(cr, colour);
  cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
  cairo_fill(cr);
}

// The part's source becomes a sub-surface of its own, scaled so it exactly covers the part's
// destination; save and restore keep the clip and transform from reaching the next part.
void DrawPart(cairo_t* cr, cairo_surface_t* image, const SlicePart& part) {
  cairo_surface_t* piece = cairo_surface_create_for_rectangle(image, part.source.left, part.source.top,
                                                              part.source.Width(), part.source.Height());
  cairo_save(cr);
  cairo_rectangle(cr, part.dest.left, part.dest.top, part.dest.Width(), part.dest.Height());
  cairo_clip(cr);
  cairo_translate(cr, part.dest.left, part.dest.top);
  cairo_scale(cr, static_cast<double>(part.dest.Width()) / part.source.Width(),
              static_cast<double>(part.dest.Height()) / part.source.Height());
  cairo_set_source_surface(cr, piece, 0, 0);
  // Scaled edges take their own pixels, not the transparent outside.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(piece);
}

// Only these kinds have their text painted; containers, progress bars and plain boxes never do.
bool IsTextControl(ControlKind kind) {
  return kind == ControlKind::kLabel || kind == ControlKind::kButton || kind == ControlKind::kOption ||
         kind == ControlKind::kEdit;
}

}  // namespace

Painter::Painter() : m_images(ImageCache::Embedded()) {}

Painter::Painter(ImageCache& images) : m_images(images) {}

const std::wstring& Painter::StateImage(const Control& control) {
  // Returns the first non-empty slot in the list, or the background image when all of them are
  // empty.
  auto first = [&control](std::initializer_list<const wchar_t*> slots) -> const std::wstring& {
    for (const wchar_t* slot : slots) {
      const std::wstring& image = control.Image(slot);
      if (!image.empty()) return image;
    }
    return control.BackgroundImage();
  };
  // The order sets the priority: disabled wins over selected, selected over pushed, and pushed
  // over hot. A pushed control without a pressed image shows its hover image.
  if (!control.IsClickable()) return control.BackgroundImage();
  if (!control.IsEnabledInTree()) return first({kDisabledSlot});
  if (control.Kind() == ControlKind::kOption && control.IsSelected()) return first({kSelectedSlot});
  if (control.IsPushed()) return first({kPushedSlot, kHotSlot});
  if (control.IsHot()) return first({kHotSlot});
  return control.BackgroundImage();
}

void Painter::Paint(const Window& window, cairo_t* cr, const std::optional<Rect>& dirty) {
  if (const Layout* layout = window.GetLayout()) Paint(*layout, cr, dirty);
}

void Painter::Paint(const Layout& layout, cairo_t* cr, const std::optional<Rect>& dirty) {
  cairo_save(cr);
  // The radius is capped at half the width and half the height, so corner 20 on a window 30 high
  // gives 15.
  const double radius = std::min({layout.CornerRadius(), layout.Width() / 2, layout.Height() / 2});
  if (radius > 0) {
    const double w = layout.Width();
    const double h = layout.Height();
    cairo_new_sub_path(cr);
    // Four quarter arcs, clockwise from the top right corner, trace the rounded outline.
    cairo_arc(cr, w - radius, radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, w - radius, h - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, radius, h - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
  } else {
    cairo_rectangle(cr, 0, 0, layout.Width(), layout.Height());
  }
  cairo_clip(cr);
  // The dirty clip narrows the window clip, so both apply.
  if (dirty) {
    cairo_rectangle(cr, dirty->left, dirty->top, dirty->Width(), dirty->Height());
    cairo_clip(cr);
  }
  PaintControl(layout, layout.Root(), cr, dirty);
  cairo_restore(cr);
}

void Painter::PaintControl(const Layout& layout, const Control& control, cairo_t* cr,
                           const std::optional<Rect>& dirty) {
  const Rect& place = control.Position();
  if (!control.IsVisible() || place.Width() <= 0 || place.Height() <= 0) return;
  // A control outside the dirty rectangle is skipped along with its children, which are clipped to
  // its place anyway.
  if (dirty && !Intersects(place, *dirty)) return;
  cairo_save(cr);
  cairo_rectangle(cr, place.left, place.top, place.Width(), place.Height());
  cairo_clip(cr);

  // Only clickable controls fade, and only when they have no disabled image of their own; the
  // group collects their background, image and text so they all fade together.
  const bool faded = !control.IsEnabledInTree() && control.IsClickable() && control.Image(kDisabledSlot).empty();
  if (faded) cairo_push_group(cr);
  FillRect(cr, place, control.BackgroundColour());
  PaintImage(cr, StateImage(control), place);
  if (control.Kind() == ControlKind::kProgress && !control.Image(kForegroundSlot).empty()) {
    const int span = control.Maximum() - control.Minimum();
    // The filled width is proportional to the value's place in the range: 200 pixels wide with
    // range 0 to 100 and value 25 gives 50. long long keeps the product from overflowing, and an
    // empty or inverted range fills nothing.
    const int filled = span > 0 ? static_cast<int>(static_cast<long long>(place.Width()) *
                                                   (control.Value() - control.Minimum()) / span)
                                : 0;
    cairo_save(cr);
    cairo_rectangle(cr, place.left, place.top, filled, place.Height());
    cairo_clip(cr);
    PaintImage(cr, control.Image(kForegroundSlot), place);
    cairo_restore(cr);
  }
  if (IsTextControl(control.Kind())) {
    const auto& fonts = layout.Fonts();
    FontFace font{L"", 12};
    // An out-of-range index, -1 included, falls back to the first font, or to an empty face at
    // size 12 when the layout has no fonts.
    if (control.Font() >= 0 && control.Font() < static_cast<int>(fonts.size())) {
      font = fonts[control.Font()];
    } else if (!fonts.empty()) {
      font = fonts.front();
    }
    const Edges& pad = control.TextPadding();
    const Rect box{place.left + pad.left, place.top + pad.top, place.right - pad.right, place.bottom - pad.bottom};
    // A label's message may be longer than its place (a box's question): it takes more lines.
    TextPainter::Draw(cr, control.Text(), font, control.TextColour(), box, control.Align(),
                      control.Kind() == ControlKind::kLabel);
  }
  // Popped before the children are painted, so this fade does not apply to them.
  if (faded) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, kDisabledFade);
  }

  // Children paint after the parent and in order, so later siblings lie on top.
  for (const auto& child : control.Children()) PaintControl(layout, *child, cr, dirty);
  cairo_restore(cr);
}

void Painter::PaintImage(cairo_t* cr, const std::wstring& attributes, const Rect& place) {
  if (attributes.empty()) return;
  // Layers are drawn in order, each over the ones before it.
  for (const ImageLayer& layer : ImageAttributes::Parse(attributes)) {
    cairo_surface_t* image = m_images.Get(layer.file);
    // A missing or undecodable file is skipped, and the other layers are still drawn.
    if (!image) continue;
    const Rect bounds{0, 0, cairo_image_surface_get_width(image), cairo_image_surface_get_height(image)};
    // A source rectangle reaching outside the image is cut to the image's bounds.
    const Rect source = layer.source ? Intersection(*layer.source, bounds) : bounds;
    // A destination reaching out of the control is clipped, not squeezed into it.
    Rect dest = place;
    if (layer.dest) {
      const Rect& d = *layer.dest;
      // The layer's destination is relative to the control's top left corner.
      dest = {place.left + d.left, place.top + d.top, place.left + d.right, place.top + d.bottom};
    }
    for (const SlicePart& part : NineSlice::Split(source, dest, layer.corner)) DrawPart(cr, image, part);
  }
}

}  // namespace skinui
