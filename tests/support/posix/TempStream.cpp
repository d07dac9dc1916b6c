/*
 * Returns std::tmpfile's nameless stream, removed when closed; null on failure.
 */
#include "tests/support/TempStream.h"

namespace kvtest {

FILE* TempStream() { return std::tmpfile(); }

}  // namespace kvtest
