#pragma once
// Thread identity and sleeping. Threads themselves are std::thread; a thread is never killed.

#include <cstdint>

namespace platform {

// The kernel's id of the calling thread (stable for the thread's life, never 0).
uint32_t CurrentThreadId();

void SleepMs(uint32_t ms);

}  // namespace platform
