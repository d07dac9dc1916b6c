#pragma once
// Seconds with millisecond resolution for the main-thread task runner: the performance counter
// anchored to the wall clock, re-anchored when the two drift apart, and never stepping back by
// less than two seconds. Reads platform/Clock.h, so a ManualClock drives it.

double PreciseClockSeconds();
