#include "tools/sample/PayloadArchive.h"

#include <zip.h>

#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr zip_uint8_t kUnixHost = ZIP_OPSYS_UNIX;

// Entry names come from our own build, but a name that climbs out of the target or is absolute
// would write anywhere: refuse it rather than trust it.
bool SafeEntryName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

PayloadArchive::~PayloadArchive() {
  if (m_archive) zip_discard(m_archive);
}

bool PayloadArchive::Open(const fs::path& hostPath, std::string& error) {
  int code = 0;
  // libzip takes UTF-8 names on every host.
  const std::u8string name = hostPath.u8string();
  m_archive = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY, &code);
  if (m_archive) return true;
  zip_error_t zipError;
  zip_error_init_with_code(&zipError, code);
  error = "no payload in " + hostPath.string() + ": " + zip_error_strerror(&zipError);
  zip_error_fini(&zipError);
  return false;
}

bool PayloadArchive::ExtractTo(const fs::path& dir, std::string& error) const {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir.string() + ": " + ec.message();
    return false;
  }
  const zip_int64_t count = zip_get_num_entries(m_archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    if (!ExtractEntry(index, dir, error)) return false;
  }
  return true;
}

bool PayloadArchive::ExtractEntry(int64_t index, const fs::path& dir, std::string& error) const {
  const std::string name = zip_get_name(m_archive, index, 0);
  if (!SafeEntryName(name)) {
    error = "refused entry name: " + name;
    return false;
  }
  const fs::path target = dir / name;
  std::error_code ec;
  if (name.back() == '/') {
    fs::create_directories(target, ec);
    if (ec) error = "cannot create " + target.string() + ": " + ec.message();
    return !ec;
  }
  fs::create_directories(target.parent_path(), ec);
  zip_file_t* entry = zip_fopen_index(m_archive, index, 0);
  if (!entry) {
    error = "cannot read entry " + name + ": " + zip_strerror(m_archive);
    return false;
  }
  // Written beside the target and renamed over it, so a file in use or read-only is replaced
  // as a whole instead of failing half-way.
  const fs::path part = target.string() + ".part";
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(1 << 16);
  zip_int64_t got = 0;
  while (out && (got = zip_fread(entry, buffer.data(), buffer.size())) > 0) out.write(buffer.data(), got);
  zip_fclose(entry);
  out.close();
  zip_uint8_t host = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(m_archive, index, 0, &host, &attributes) == 0 && host == kUnixHost) {
    fs::permissions(part, static_cast<fs::perms>((attributes >> 16) & 0777), ec);
  }
  if (got >= 0 && out) fs::rename(part, target, ec);
  if (got < 0 || !out || ec) {
    fs::remove(part, ec);
    error = "cannot write " + target.string();
    return false;
  }
  return true;
}
