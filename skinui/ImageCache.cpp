/*
 * Decodes PNG images from a skin archive into cairo surfaces on the first request and keeps them
 * by file name until the cache is destroyed. A failed read or decode is stored as null, so the
 * file is not tried again. Embedded gives one process-wide cache over the embedded archive.
 */
#include "skinui/ImageCache.h"

#include <cstring>
#include <string_view>

#include "skinui/SkinArchive.h"

namespace skinui {

namespace {

struct Reader {
  std::string_view rest;
};

cairo_status_t ReadChunk(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<Reader*>(closure);
  // Running short of bytes is reported as a read error, which fails the decode.
  if (reader->rest.size() < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->rest.data(), length);
  reader->rest.remove_prefix(length);
  return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* Decode(const std::string& bytes) {
  Reader reader{bytes};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(&ReadChunk, &reader);
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_destroy(surface);
  return nullptr;
}

}  // namespace

ImageCache::ImageCache(const SkinArchive& archive) : m_archive(archive) {}

ImageCache::~ImageCache() {
  for (auto& [name, surface] : m_images) {
    if (surface) cairo_surface_destroy(surface);
  }
}

ImageCache& ImageCache::Embedded() {
  static ImageCache cache(SkinArchive::Embedded());
  return cache;
}

cairo_surface_t* ImageCache::Get(const std::string& file) {
  auto it = m_images.find(file);
  if (it != m_images.end()) return it->second;
  std::string bytes;
  cairo_surface_t* surface = m_archive.Read(file, bytes) ? Decode(bytes) : nullptr;
  m_images.emplace(file, surface);
  return surface;
}

}  // namespace skinui
