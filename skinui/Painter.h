#pragma once
// Paints a window's controls into any cairo context, in window coordinates: colours, the image
// layers of each control's attribute strings (the state's image: hot, pushed, disabled,
// selected), the texts with the layout's fonts, and the window's rounded corners. Controls are
// painted parents first, siblings in order, each clipped to its place; ControlAt finds the
// same topmost control. No display is involved, so the same painting serves the screen and the
// offscreen renders.
//
//   skinui::Painter painter;          // the embedded skin's images
//   painter.Paint(window, cr);        // the whole window
//   painter.Paint(window, cr, dirty); // only what lies in the dirty rectangle

#include <optional>
#include <string>

#include <cairo.h>

#include "skinui/Control.h"
#include "skinui/Layout.h"

namespace skinui {

class ImageCache;
class Window;

class Painter {
 public:
  // Images from the embedded skin.
  Painter();
  // Images from another cache; it must outlive the painter.
  explicit Painter(ImageCache& images);

  // Nothing when the window has no layout. Pixels outside the rounded corners are left alone.
  void Paint(const Window& window, cairo_t* cr, const std::optional<Rect>& dirty = std::nullopt);
  void Paint(const Layout& layout, cairo_t* cr, const std::optional<Rect>& dirty = std::nullopt);

  // The image attribute string a control shows in its present state.
  static const std::wstring& StateImage(const Control& control);

 private:
  void PaintControl(const Layout& layout, const Control& control, cairo_t* cr, const std::optional<Rect>& dirty);
  void PaintImage(cairo_t* cr, const std::wstring& attributes, const Rect& place);

  ImageCache& m_images;
};

}  // namespace skinui
