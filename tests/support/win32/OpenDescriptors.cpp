/*
 * Counts how many of this process's handles are open on the file at a host path. The target's
 * volume serial and file index are read through a short-lived attribute handle. Then each of this
 * process's entries in the system handle table is checked: disk handles are compared by that
 * identity. The result is 0 when the path cannot be opened or its identity read; a failed table
 * query leaves nothing to count.
 */
#include "tests/support/OpenDescriptors.h"

#include <windows.h>

#include <vector>

#include "platform/TextCodec.h"

namespace {

// The system's handle table (SystemExtendedHandleInformation), as ntdll hands it out.
constexpr ULONG kExtendedHandleInformation = 64;
// The query loop keeps growing its buffer for as long as the query answers with this status.
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// One entry of the returned table. Entries are indexed by this struct's size, so its layout must
// match ntdll's exactly.
struct HandleEntry {
  void* object;
  ULONG_PTR processId;
  ULONG_PTR handle;
  ULONG grantedAccess;
  USHORT creatorBackTraceIndex;
  USHORT objectTypeIndex;
  ULONG attributes;
  ULONG reserved;
};

// The entries member opens a variable-length array: count entries follow the header in the buffer.
struct HandleTable {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleEntry entries[1];
};

using QuerySystemInformation = LONG(NTAPI*)(ULONG, void*, ULONG, ULONG*);

// Volume serial plus 64-bit file index identify a file regardless of the path or name used to open
// it.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// This process's handles, by value.
std::vector<HANDLE> OwnHandles() {
  std::vector<HANDLE> handles;
  const auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return handles;
  std::vector<unsigned char> buffer(1 << 16);
  LONG status = 0;
  for (;;) {
    ULONG needed = 0;
    status = query(kExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status != kInfoLengthMismatch) break;
    // Grows the buffer to the reported size plus 4096 bytes, so a table that grew between calls
    // may still fit. Without a useful size, the buffer doubles from its initial 64 KiB.
    buffer.resize(needed > buffer.size() ? needed + 4096 : buffer.size() * 2);
  }
  // Any other failing status leaves the list empty.
  if (status != 0) return handles;
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  const ULONG_PTR self = GetCurrentProcessId();
  for (ULONG_PTR i = 0; i < table->count; ++i) {
    if (table->entries[i].processId == self) handles.push_back(reinterpret_cast<HANDLE>(table->entries[i].handle));
  }
  return handles;
}

}  // namespace

size_t DescriptorsOn(const std::string& host) {
  // Attribute access only: it is granted whatever sharing the open handles allow, and closed
  // before the table is read.
  HANDLE target = CreateFileW(platform::HostToWide(host).c_str(), FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION wanted{};
  const bool known = GetFileInformationByHandle(target, &wanted);
  CloseHandle(target);
  if (!known) return 0;
  size_t count = 0;
  for (HANDLE handle : OwnHandles()) {
    // Only disk files are compared; pipes, consoles and other objects are skipped.
    if (GetFileType(handle) != FILE_TYPE_DISK) continue;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) && SameFile(info, wanted)) ++count;
  }
  return count;
}
