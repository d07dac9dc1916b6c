/*
 * Creates and removes the temporary base directory and looks up a test letter's drive record.
 * HostRoot gives an empty string for a letter that has no record.
 */
#include "tests/support/TempDrives.h"

#include <filesystem>
#include <random>

namespace fs = std::filesystem;

std::string TempDrives::MakeBase() {
  std::random_device device;
  std::mt19937_64 generator(device());
  for (;;) {
    const fs::path candidate =
        fs::temp_directory_path() / ("kvdrives-" + std::to_string(generator() % 1000000000ull));
    std::error_code error;
    if (fs::create_directory(candidate, error)) return candidate.string();
  }
}

void TempDrives::RemoveBase(const std::string& base) {
  std::error_code error;
  // Write bits are added back first so that remove_all can delete read-only entries. Symlinks are
  // skipped so that no target outside base is changed.
  fs::permissions(base, fs::perms::owner_all, fs::perm_options::add, error);
  for (auto it = fs::recursive_directory_iterator(base, error); !error && it != fs::end(it);
       it.increment(error)) {
    if (it->is_symlink()) continue;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(base, error);
}

TempDrives::Drive* TempDrives::Find(wchar_t letter) {
  for (Drive& drive : m_drives) {
    if (drive.letter == letter) return &drive;
  }
  return nullptr;
}

std::string TempDrives::HostRoot(wchar_t letter) const {
  for (const Drive& drive : m_drives) {
    if (drive.letter == letter) return drive.hostDir;
  }
  return std::string();
}
