#pragma once
// Included first in every test of the Windows build: the POSIX environment calls the tests use to
// set up a case, on the C run-time's own environment (which getenv reads), and the number of the
// forced end that ChildProcess::Signal takes on every host.

#include <csignal>
#include <cstdlib>

#define SIGKILL 9

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
