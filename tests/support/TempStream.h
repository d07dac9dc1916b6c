#pragma once
// A stream on a new temporary file of this process alone, read and written in binary, deleted
// when it is closed. Instead of tmpfile(): Wine's C run-time names the file, deletes it and only
// then opens the name, so two test processes that ask within the same millisecond share one file.

#include <cstdio>

namespace kvtest {

// nullptr when no file could be made.
FILE* TempStream();

}  // namespace kvtest
