#pragma once
// A private drive table for one test: a fresh host directory per drive letter under a temporary
// base, and the previous table restored on destruction, when the base is removed (write bits
// restored first, so read-only entries go too).
//
// On Linux the letters are the test's own: KV_DRIVES points them at the directories (Z: stays /)
// and a Windows path names them as they are. On Windows every process sees one drive table, where
// C: is the system's: each letter of the test stands for a free letter taken for it and mapped
// to its directory (as subst does), so the code under test is handed Path(L"C:\\x"), which is
// then, say, L"K:\\x". A letter the test did not map is absent on both hosts.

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

  // The Windows path as the code under test names it here: the test's letter replaced by the one
  // that stands for it (unchanged on Linux). Paths without a drive letter stay as they are.
  std::wstring Path(const std::wstring& windowsPath);

  // Maps a letter to any host directory (which need not exist) and applies the table.
  void Map(wchar_t letter, const std::string& hostDir);

  // Makes the drive of the letter report at most bytes of free space (KV_DRIVE_FREE).
  void LimitFreeSpace(wchar_t letter, uint64_t bytes);

  // Root only: maps the letter to a fresh tmpfs of about bytes (whole pages), unmounted on
  // destruction. False, and nothing mapped, where mounting is not allowed (always on Windows).
  bool MapSmallDrive(wchar_t letter, uint64_t bytes);
  // Fills the drive of the letter with a file at its root until at most leaveFree bytes remain.
  bool FillDrive(wchar_t letter, uint64_t leaveFree);

 private:
  // One letter of the test: where it points, and the host's letter that stands for it (the same
  // letter on Linux; on Windows 0 until taken, with the claim that keeps it ours).
  struct Drive {
    wchar_t letter = 0;
    std::string hostDir;
    wchar_t hostLetter = 0;
    void* claim = nullptr;
    bool mapped = false;
  };

  static std::string MakeBase();
  static void RemoveBase(const std::string& base);
  Drive* Find(wchar_t letter);
  void Apply();

  std::string m_base;
  std::vector<Drive> m_drives;
  bool m_hadPrevious = false;
  std::string m_previous;
  bool m_hadPreviousLimits = false;
  std::string m_previousLimits;
  std::string m_limits;
  std::vector<std::string> m_mounts;
};
