#pragma once
// A zip archive of layouts and images read from memory: the skin compiled into the executable,
// or any other archive in a buffer the caller keeps alive.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace skinui {

class SkinArchive {
 public:
  // The archive does not copy `bytes`; they must outlive it.
  explicit SkinArchive(std::string_view bytes);
  ~SkinArchive();
  SkinArchive(const SkinArchive&) = delete;
  SkinArchive& operator=(const SkinArchive&) = delete;

  // The skin compiled into the executable.
  static SkinArchive& Embedded();

  // False when the bytes are not a zip archive.
  bool IsOpen() const { return m_zip != nullptr; }
  // The names of the files in the archive, as stored ('/' between folders).
  std::vector<std::string> Names() const;
  // The whole file; false when the archive has no such file or it cannot be read.
  bool Read(const std::string& name, std::string& bytes) const;

 private:
  struct Zip;
  Zip* m_zip = nullptr;
};

}  // namespace skinui
