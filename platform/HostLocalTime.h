#pragma once
// The host's part of platform/LocalTime.h: LocalTime.cpp turns the milliseconds into whole
// seconds once, each backend breaks those into local calendar parts.

#include <cstdint>

#include "platform/LocalTime.h"

namespace platform {

// Seconds since 1970-01-01 UTC into local parts; false when the host cannot represent them.
bool HostLocalTime(int64_t seconds, LocalTimeParts* parts);

}  // namespace platform
