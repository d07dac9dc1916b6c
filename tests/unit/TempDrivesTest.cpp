// The stand-in drive letters of the Windows build. Wine finds the drive of an open file in a
// table of drive roots that each process reads again at most once a second, and the engine
// compares its temporary file with what stands at its path by volume serial and file index: a
// file on a letter defined just now must report one volume serial throughout.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempDrives.h"

namespace {

DWORD VolumeSerial(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_TRUE(GetFileInformationByHandle(handle, &info));
  return info.dwVolumeSerialNumber;
}

HANDLE Open(const std::wstring& path, DWORD disposition, DWORD flags = 0) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, flags, nullptr);
}

}  // namespace

TEST(TempDrivesTest, FileOnALetterDefinedJustNowKeepsItsVolumeSerial) {
  // Makes this process read its drive table now, before the letter exists.
  wchar_t system[MAX_PATH] = {};
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const HANDLE systemDir = CreateFileW(system, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(systemDir, INVALID_HANDLE_VALUE);
  VolumeSerial(systemDir);
  CloseHandle(systemDir);

  TempDrives drives(L"V");
  const std::wstring path = drives.Path(L"V:\\file.bin");
  const HANDLE file = Open(path, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const DWORD first = VolumeSerial(file);
  Sleep(1100);  // past the next reading of the table
  EXPECT_EQ(VolumeSerial(file), first);
  const HANDLE again = Open(path, OPEN_EXISTING);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(VolumeSerial(again), first);
  CloseHandle(again);
  CloseHandle(file);
}
