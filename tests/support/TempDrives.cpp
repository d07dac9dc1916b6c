#include "tests/support/TempDrives.h"

#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDrivesVariable[] = "KV_DRIVES";

std::string UniqueBase() {
  std::random_device device;
  std::mt19937_64 generator(device());
  for (;;) {
    const fs::path candidate =
        fs::temp_directory_path() / ("kvdrives-" + std::to_string(generator() % 1000000000ull));
    std::error_code error;
    if (fs::create_directory(candidate, error)) return candidate.string();
  }
}

void MakeAllWritable(const fs::path& base) {
  std::error_code error;
  fs::permissions(base, fs::perms::owner_all, fs::perm_options::add, error);
  for (auto it = fs::recursive_directory_iterator(base, error); !error && it != fs::end(it);
       it.increment(error)) {
    if (it->is_symlink()) continue;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
}

}  // namespace

TempDrives::TempDrives(const std::wstring& letters) : m_base(UniqueBase()) {
  if (const char* previous = std::getenv(kDrivesVariable)) {
    m_hadPrevious = true;
    m_previous = previous;
  }
  for (wchar_t letter : letters) {
    const std::string dir = m_base + "/" + static_cast<char>(letter);
    fs::create_directories(dir);
    m_drives.emplace_back(letter, dir);
  }
  Apply();
}

TempDrives::~TempDrives() {
  if (m_hadPrevious) {
    setenv(kDrivesVariable, m_previous.c_str(), 1);
  } else {
    unsetenv(kDrivesVariable);
  }
  platform::ReloadDriveTable();
  MakeAllWritable(m_base);
  std::error_code error;
  fs::remove_all(m_base, error);
}

std::string TempDrives::HostRoot(wchar_t letter) const {
  for (const auto& [l, dir] : m_drives) {
    if (l == letter) return dir;
  }
  return std::string();
}

void TempDrives::Map(wchar_t letter, const std::string& hostDir) {
  for (auto& [l, dir] : m_drives) {
    if (l != letter) continue;
    dir = hostDir;
    Apply();
    return;
  }
  m_drives.emplace_back(letter, hostDir);
  Apply();
}

void TempDrives::Apply() {
  std::string value;
  for (const auto& [letter, dir] : m_drives) {
    if (!value.empty()) value += ";";
    value += static_cast<char>(letter);
    value += "=" + dir;
  }
  setenv(kDrivesVariable, value.c_str(), 1);
  platform::ReloadDriveTable();
}
