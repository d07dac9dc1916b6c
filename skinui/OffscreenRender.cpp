/*
 * Paints a layout with Painter into a cairo ARGB32 image surface owned by the object, then reads
 * that surface back by pixel or writes it as a PNG. Every constructor renders at once through
 * Render, and the surface lives until destruction.
 */
#include "skinui/OffscreenRender.h"

#include <cstring>

#include "skinui/ImageCache.h"
#include "skinui/Painter.h"
#include "skinui/Window.h"

namespace skinui {

OffscreenRender::OffscreenRender(const Window& window) { Render(window.GetLayout(), ImageCache::Embedded()); }

OffscreenRender::OffscreenRender(const Layout& layout) { Render(&layout, ImageCache::Embedded()); }

OffscreenRender::OffscreenRender(const Layout& layout, ImageCache& images) { Render(&layout, images); }

void OffscreenRender::Render(const Layout* layout, ImageCache& images) {
  // A surface is created even without a layout, at 0 by 0, so Width, Height and the destructor
  // always have one to work on.
  m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, layout ? layout->Width() : 0,
                                         layout ? layout->Height() : 0);
  if (!layout) return;
  cairo_t* cr = cairo_create(m_surface);
  Painter(images).Paint(*layout, cr);
  cairo_destroy(cr);
  // Flushed so the direct reads of the data in Pixel see everything drawn.
  cairo_surface_flush(m_surface);
}

OffscreenRender::~OffscreenRender() { cairo_surface_destroy(m_surface); }

int OffscreenRender::Width() const { return cairo_image_surface_get_width(m_surface); }

int OffscreenRender::Height() const { return cairo_image_surface_get_height(m_surface); }

Colour OffscreenRender::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
  const unsigned char* row = cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface);
  uint32_t premultiplied = 0;
  std::memcpy(&premultiplied, row + x * 4, 4);
  const uint32_t alpha = premultiplied >> 24;
  if (alpha == 0) return 0;
  // Cairo stores colours premultiplied by alpha, and this divides them back with rounding: alpha
  // 128 with a stored 64 gives (64*255 + 64) / 128 = 128.
  auto channel = [&](int shift) { return (((premultiplied >> shift) & 0xFF) * 255 + alpha / 2) / alpha; };
  return (alpha << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
}

bool OffscreenRender::SavePng(const std::string& path) const {
  return cairo_surface_write_to_png(m_surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

bool RenderToPng(const Window& window, const std::string& path) { return OffscreenRender(window).SavePng(path); }

}  // namespace skinui
