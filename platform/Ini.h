#pragma once
// Reading INI profile files by the rules of the Windows profile functions: section and key names
// compare case-insensitively; blanks around names and values are dropped; a value wrapped in a
// pair of matching quotes loses them; lines starting with ';' are comments; the first section of
// a name and the first key in it count. Files in UTF-16LE with a byte-order mark and files in
// UTF-8 with a byte-order mark are read. On Windows this is the system's own function, which
// reads a file without a mark in the ANSI code page; elsewhere such a file is read as UTF-8.

#include <cstdint>
#include <string>

namespace platform {

// Copies the value of key in section of the file (Windows path) into value, cut to
// bufferSize - 1 characters; when the file, the section or the key is missing, the default
// (without trailing blanks, cut the same way). Returns the number of characters copied.
uint32_t ReadProfileString(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& defaultValue, std::wstring& value,
                                 uint32_t bufferSize, const std::wstring& filePath);

}  // namespace platform
