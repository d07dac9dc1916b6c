#include "tests/support/TempStream.h"

#include <windows.h>

namespace kvtest {

FILE* TempStream() {
  wchar_t dir[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  // GetTempFileNameW creates the file, so the name is ours from then on; "D" deletes it on close.
  if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"kvs", 0, path) == 0) return nullptr;
  FILE* stream = _wfopen(path, L"w+bD");
  if (stream == nullptr) DeleteFileW(path);
  return stream;
}

}  // namespace kvtest
