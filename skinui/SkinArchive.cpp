/*
 * Opens a zip archive with libzip over a buffer the caller keeps alive, and reads whole entries
 * out of it. The embedded skin is built once, on its first use. When opening fails, m_zip stays
 * null, so IsOpen is false, Names is empty and Read fails.
 */
#include "skinui/SkinArchive.h"

#include <zip.h>

// The bytes of the skin/ folder zipped at build time (cmake/EmbedFolder.cmake).
std::string_view SkinArchiveBytes();

namespace skinui {

struct SkinArchive::Zip {
  zip_t* archive = nullptr;
};

SkinArchive::SkinArchive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // Passing 0 for the free flag means libzip never frees the caller's bytes.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source) {
    // On success the archive owns the source; on failure the source is still ours and must be
    // freed here.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive) {
      m_zip = new Zip{archive};
    } else {
      zip_source_free(source);
    }
  }
  zip_error_fini(&error);
}

SkinArchive::~SkinArchive() {
  if (!m_zip) return;
  zip_discard(m_zip->archive);
  delete m_zip;
}

SkinArchive& SkinArchive::Embedded() {
  // This is a function-local static, opened on the first call and kept until the program exits.
  static SkinArchive archive(SkinArchiveBytes());
  return archive;
}

std::vector<std::string> SkinArchive::Names() const {
  std::vector<std::string> names;
  if (!m_zip) return names;
  const zip_int64_t count = zip_get_num_entries(m_zip->archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    if (const char* name = zip_get_name(m_zip->archive, static_cast<zip_uint64_t>(i), 0)) names.emplace_back(name);
  }
  return names;
}

bool SkinArchive::Read(const std::string& name, std::string& bytes) const {
  bytes.clear();
  if (!m_zip) return false;
  zip_stat_t stat;
  zip_stat_init(&stat);
  // An entry whose size the archive does not record is refused, since the buffer is sized from it.
  if (zip_stat(m_zip->archive, name.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return false;
  zip_file_t* file = zip_fopen_index(m_zip->archive, stat.index, 0);
  if (!file) return false;
  bytes.resize(stat.size);
  // An empty entry skips the read. A read error returns -1, which fails the size check below.
  const zip_int64_t read = bytes.empty() ? 0 : zip_fread(file, bytes.data(), bytes.size());
  zip_fclose(file);
  if (read != static_cast<zip_int64_t>(bytes.size())) {
    bytes.clear();
    return false;
  }
  return true;
}

}  // namespace skinui
