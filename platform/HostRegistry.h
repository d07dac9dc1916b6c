#pragma once
// The host's part of platform/Registry.h: Registry.cpp normalises key paths, answers value
// queries and keeps the last error once; each backend reads a key's string values from its store.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// "\SOFTWARE//KavroLauncher\" and "SOFTWARE\KavroLauncher" name the same key.
std::wstring NormalRegistryKeyPath(const std::wstring& path);

// The string values of the key at a normal path below HKEY_LOCAL_MACHINE: 0, or the code of
// what failed (2 when the key does not exist).
uint32_t HostReadRegistryKey(const std::wstring& normalPath,
                             std::vector<std::pair<std::wstring, std::wstring>>& values);

// Whether two value names are the same to the store, which ignores case.
bool HostRegistryNamesEqual(const std::wstring& a, const std::wstring& b);

}  // namespace platform
