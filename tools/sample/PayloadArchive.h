#pragma once
// The payload a sample package carries: a zip archive appended to its own executable, with the
// archive's offsets adjusted to the start of the file (a self-extracting archive), so the package
// stays one file that can be served and downloaded.

#include <cstdint>
#include <filesystem>
#include <string>

struct zip;

class PayloadArchive {
 public:
  PayloadArchive() = default;
  ~PayloadArchive();
  PayloadArchive(const PayloadArchive&) = delete;
  PayloadArchive& operator=(const PayloadArchive&) = delete;

  // Opens the archive inside the file at hostPath; false with a reason in error.
  bool Open(const std::filesystem::path& hostPath, std::string& error);

  // Writes every entry below dir (created), with the entry's permission bits where the archive
  // holds them; false with a reason at the first entry that fails.
  bool ExtractTo(const std::filesystem::path& dir, std::string& error) const;

 private:
  bool ExtractEntry(int64_t index, const std::filesystem::path& dir, std::string& error) const;

  struct zip* m_archive = nullptr;
};
