#include "tests/support/TempDrives.h"

#include <windows.h>
#include <winioctl.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>

#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "platform/win32/WidePath.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDriveFreeVariable[] = "KV_DRIVE_FREE";

// Letters a test may take: never A: and B: (floppy letters to the system), nor C: and Z:.
constexpr wchar_t kFirstFreeLetter = L'D';
constexpr wchar_t kLastFreeLetter = L'Y';

// Wine resolves drive letters through its mount manager's table alone (DefineDosDevice only
// names the letter in the object namespace there); the call is winecfg's own.
struct WineUnixDrive {
  ULONG size;
  ULONG type;
  ULONG fsType;
  DWORD serial;
  ULONGLONG unixDevice;
  WCHAR letter;
  USHORT mountPointOffset;
  USHORT deviceOffset;
  USHORT labelOffset;
};
constexpr DWORD kWineDefineUnixDrive =
    CTL_CODE(0x6D /* the mount manager */, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr DWORD kWineQueryUnixDrive = CTL_CODE(0x6D, 33, METHOD_BUFFERED, FILE_READ_ACCESS);

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string WineUnixPath(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return std::string();
  char* unix = toUnix(path.c_str());
  if (unix == nullptr) return std::string();
  std::string result(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

HANDLE OpenMountManager() {
  return CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// Points the letter at the directory, or removes it (empty directory).
bool WineDefineDrive(wchar_t letter, const std::wstring& directory) {
  const std::string unixPath = directory.empty() ? std::string() : WineUnixPath(directory);
  if (!directory.empty() && unixPath.empty()) return false;
  std::string request(sizeof(WineUnixDrive) + (unixPath.empty() ? 0 : unixPath.size() + 1), '\0');
  WineUnixDrive drive{};
  drive.size = static_cast<ULONG>(request.size());
  drive.type = unixPath.empty() ? DRIVE_NO_ROOT_DIR : DRIVE_FIXED;
  drive.letter = static_cast<WCHAR>(letter - L'A' + L'a');
  if (!unixPath.empty()) {
    drive.mountPointOffset = sizeof(WineUnixDrive);
    std::memcpy(request.data() + sizeof(WineUnixDrive), unixPath.c_str(), unixPath.size() + 1);
  }
  std::memcpy(request.data(), &drive, sizeof drive);
  HANDLE manager = OpenMountManager();
  if (manager == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const BOOL done = DeviceIoControl(manager, kWineDefineUnixDrive, request.data(), static_cast<DWORD>(request.size()),
                                    nullptr, 0, &returned, nullptr);
  CloseHandle(manager);
  return done != FALSE;
}

// The volume serial that the mount manager gives the letter's drive.
bool WineDriveSerial(wchar_t letter, DWORD& serial) {
  WineUnixDrive drive{};
  drive.size = sizeof drive;
  drive.letter = static_cast<WCHAR>(letter - L'A' + L'a');
  std::string answer(4096, '\0');  // the drive's fixed part, then its names
  std::memcpy(answer.data(), &drive, sizeof drive);
  HANDLE manager = OpenMountManager();
  if (manager == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const BOOL done = DeviceIoControl(manager, kWineQueryUnixDrive, answer.data(), sizeof drive, answer.data(),
                                    static_cast<DWORD>(answer.size()), &returned, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(manager);
  if (!done && error != ERROR_MORE_DATA) return false;
  std::memcpy(&drive, answer.data(), sizeof drive);
  serial = drive.serial;
  return true;
}

// Wine finds the drive of an open file in a table of drive roots that each process reads again at
// most once a second. For up to a second after a letter is defined, a file on it reports the
// volume serial of the drive that holds its folder, then its own: a file compared with itself
// (by volume serial and file index) across that moment is another file. So a definition is in
// place once this process sees the letter's own serial on the letter's root.
void WineAwaitDrive(wchar_t letter) {
  DWORD wanted = 0;
  if (!WineDriveSerial(letter, wanted)) return;
  const std::wstring root{letter, L':', L'\\'};
  for (int tries = 0; tries < 300; ++tries) {  // the table is read again within a second
    const HANDLE handle = CreateFileW(root.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool seen = handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) &&
                      info.dwVolumeSerialNumber == wanted;
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (seen) return;
    Sleep(10);
  }
}

std::wstring DeviceName(wchar_t letter) { return std::wstring{letter, L':'}; }

bool DefineDrive(wchar_t letter, const std::string& hostDir) {
  const std::wstring directory = fs::absolute(platform::HostToWide(hostDir)).wstring();
  if (UnderWine()) return WineDefineDrive(letter, directory);
  return DefineDosDeviceW(0, DeviceName(letter).c_str(), directory.c_str()) != FALSE;
}

void RemoveDrive(wchar_t letter, const std::string& hostDir) {
  if (UnderWine()) {
    WineDefineDrive(letter, std::wstring());
    return;
  }
  const std::wstring directory = fs::absolute(platform::HostToWide(hostDir)).wstring();
  DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, DeviceName(letter).c_str(), directory.c_str());
}

// A free letter, kept ours by a named mutex that every test's drive table asks for first (the
// system's table is shared by the tests that run beside each other). 0 when none is left.
wchar_t ClaimFreeLetter(void*& claim) {
  for (wchar_t letter = kLastFreeLetter; letter >= kFirstFreeLetter; --letter) {
    if (platform::win32::DriveLetterDefined(letter)) continue;
    const std::wstring name = std::wstring(L"Local\\kvtest-drive-") + letter;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) continue;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mutex);
      continue;
    }
    // Taken by a drive defined in the meantime, outside the tests.
    if (platform::win32::DriveLetterDefined(letter)) {
      CloseHandle(mutex);
      continue;
    }
    claim = mutex;
    return letter;
  }
  return 0;
}

void SetVariable(const char* variable, const std::string& value) { _putenv_s(variable, value.c_str()); }

}  // namespace

TempDrives::TempDrives(const std::wstring& letters) : m_base(MakeBase()) {
  if (const char* previous = std::getenv(kDriveFreeVariable)) {
    m_hadPreviousLimits = true;
    m_previousLimits = previous;
  }
  SetVariable(kDriveFreeVariable, "");
  for (wchar_t letter : letters) {
    const std::string dir = m_base + "\\" + static_cast<char>(letter);
    fs::create_directories(dir);
    m_drives.push_back(Drive{letter, dir});
  }
  Apply();
}

TempDrives::~TempDrives() {
  SetVariable(kDriveFreeVariable, m_hadPreviousLimits ? m_previousLimits : std::string());
  for (Drive& drive : m_drives) {
    if (drive.mapped) RemoveDrive(drive.hostLetter, drive.hostDir);
    if (drive.claim != nullptr) CloseHandle(static_cast<HANDLE>(drive.claim));
  }
  platform::ReloadDriveTable();
  RemoveBase(m_base);
}

std::wstring TempDrives::Path(const std::wstring& windowsPath) {
  if (windowsPath.size() < 2 || windowsPath[1] != L':') return windowsPath;
  const wchar_t letter = static_cast<wchar_t>(std::towupper(windowsPath[0]));
  Drive* drive = Find(letter);
  if (drive == nullptr) {
    // A letter the test did not map: one that stays absent while the test runs.
    m_drives.push_back(Drive{letter});
    drive = &m_drives.back();
  }
  if (drive->hostLetter == 0) drive->hostLetter = ClaimFreeLetter(drive->claim);
  return drive->hostLetter + windowsPath.substr(1);
}

void TempDrives::Map(wchar_t letter, const std::string& hostDir) {
  if (Drive* drive = Find(letter)) {
    drive->hostDir = hostDir;
  } else {
    m_drives.push_back(Drive{letter, hostDir});
  }
  Apply();
}

void TempDrives::Apply() {
  for (Drive& drive : m_drives) {
    if (drive.hostDir.empty()) continue;
    if (drive.hostLetter == 0) drive.hostLetter = ClaimFreeLetter(drive.claim);
    if (drive.hostLetter == 0) continue;
    if (drive.mapped) RemoveDrive(drive.hostLetter, drive.hostDir);
    drive.mapped = DefineDrive(drive.hostLetter, drive.hostDir);
  }
  if (UnderWine()) {
    for (const Drive& drive : m_drives) {
      if (drive.mapped) WineAwaitDrive(drive.hostLetter);
    }
  }
  platform::ReloadDriveTable();
}

void TempDrives::LimitFreeSpace(wchar_t letter, uint64_t bytes) {
  const std::wstring root = Path(std::wstring{letter, L':'});
  if (!m_limits.empty()) m_limits += ";";
  m_limits += static_cast<char>(root[0]);
  m_limits += "=" + std::to_string(bytes);
  SetVariable(kDriveFreeVariable, m_limits);
  platform::ReloadDriveTable();
}

// A volume of a given size needs a virtual disk and administrator rights (and Wine has neither).
bool TempDrives::MapSmallDrive(wchar_t, uint64_t) { return false; }

bool TempDrives::FillDrive(wchar_t letter, uint64_t leaveFree) {
  const std::wstring root = Path(std::wstring{letter, L':', L'\\'});
  HANDLE file = CreateFileW((root + L"filler").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::string chunk(4096, 'f');
  bool filled = false;
  for (;;) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) break;
    if (available.QuadPart <= leaveFree) {
      filled = true;
      break;
    }
    const uint64_t room = available.QuadPart - leaveFree;
    const DWORD n = static_cast<DWORD>(room < chunk.size() ? room : chunk.size());
    DWORD written = 0;
    if (!WriteFile(file, chunk.data(), n, &written, nullptr) || written == 0) {
      filled = GetLastError() == ERROR_DISK_FULL;
      break;
    }
  }
  CloseHandle(file);
  return filled;
}
