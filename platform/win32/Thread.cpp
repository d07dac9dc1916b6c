/*
 * Thin wrappers for the current thread's id and a millisecond sleep.
 */
#include "platform/Thread.h"

#include <windows.h>

namespace platform {

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

void SleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace platform
