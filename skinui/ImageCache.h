#pragma once
// The skin's PNG images decoded into cairo surfaces, each once, on first use. A file the archive
// lacks or cannot decode is remembered as missing, so a layer naming it costs nothing the next
// time. Main thread only, like the painting.

#include <map>
#include <string>

#include <cairo.h>

namespace skinui {

class SkinArchive;

class ImageCache {
 public:
  // The archive must outlive the cache.
  explicit ImageCache(const SkinArchive& archive);
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The cache of the skin compiled into the executable.
  static ImageCache& Embedded();

  // The decoded image (owned by the cache), or null when the file is missing or not a PNG.
  cairo_surface_t* Get(const std::string& file);

 private:
  const SkinArchive& m_archive;
  std::map<std::string, cairo_surface_t*> m_images;  // null for a file known to be missing
};

}  // namespace skinui
