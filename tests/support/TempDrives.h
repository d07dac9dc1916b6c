#pragma once
// A private drive table for one test: a fresh host directory per drive letter under a temporary
// base, KV_DRIVES pointing at them (Z: stays /), and the previous environment and table restored
// on destruction, when the base is removed (write bits restored first, so read-only entries go
// too).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TempDrives {
 public:
  // Each letter gets <base>/<letter>, created.
  explicit TempDrives(const std::wstring& letters = L"C");
  ~TempDrives();
  TempDrives(const TempDrives&) = delete;
  TempDrives& operator=(const TempDrives&) = delete;

  const std::string& Base() const { return m_base; }
  std::string HostRoot(wchar_t letter) const;

  // Maps a letter to any host directory (which need not exist) and applies the table.
  void Map(wchar_t letter, const std::string& hostDir);

  // Makes the drive of the letter report at most bytes of free space (KV_DRIVE_FREE).
  void LimitFreeSpace(wchar_t letter, uint64_t bytes);

  // Root only: maps the letter to a fresh tmpfs of about bytes (whole pages), unmounted on
  // destruction. False, and nothing mapped, where mounting is not allowed.
  bool MapSmallDrive(wchar_t letter, uint64_t bytes);
  // Fills the drive of the letter with a file at its root until at most leaveFree bytes remain.
  bool FillDrive(wchar_t letter, uint64_t leaveFree);

 private:
  void Apply();

  std::string m_base;
  std::vector<std::pair<wchar_t, std::string>> m_drives;
  bool m_hadPrevious = false;
  std::string m_previous;
  bool m_hadPreviousLimits = false;
  std::string m_previousLimits;
  std::string m_limits;
  std::vector<std::string> m_mounts;
};
