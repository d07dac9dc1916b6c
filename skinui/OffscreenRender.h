#pragma once
// A window painted into an image in memory, at the layout's size: for tests that look at pixels
// and for the pictures of the windows. No display is needed.
//
//   skinui::OffscreenRender render(window);
//   skinui::Colour c = render.Pixel(10, 10);
//   render.SavePng("build/renders/main.png");

#include <string>

#include <cairo.h>

#include "skinui/Control.h"

namespace skinui {

class ImageCache;
class Layout;
class Window;

class OffscreenRender {
 public:
  // Paints the window now; an empty image when it has no layout.
  explicit OffscreenRender(const Window& window);
  // Paints a layout with the images of the cache (the embedded skin's by default).
  explicit OffscreenRender(const Layout& layout);
  OffscreenRender(const Layout& layout, ImageCache& images);
  ~OffscreenRender();
  OffscreenRender(const OffscreenRender&) = delete;
  OffscreenRender& operator=(const OffscreenRender&) = delete;

  int Width() const;
  int Height() const;
  // The colour at a point as 0xAARRGGBB (not premultiplied); 0 outside the image.
  Colour Pixel(int x, int y) const;
  // False when the file cannot be written.
  bool SavePng(const std::string& path) const;

 private:
  void Render(const Layout* layout, ImageCache& images);

  cairo_surface_t* m_surface = nullptr;
};

// Renders the window and writes the PNG; false when it cannot be written.
bool RenderToPng(const Window& window, const std::string& path);

}  // namespace skinui
