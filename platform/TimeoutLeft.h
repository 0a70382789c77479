#pragma once
// What is left of a time-out measured on the millisecond tick counter, and how a
// wait hands it to poll. The time-outs are unsigned 32-bit milliseconds, so the
// arithmetic runs in 64 bits: a time-out of 2^31 ms or more must not wrap into a
// negative (at once) or endless wait.
#include <climits>
#include <cstdint>

#include "platform/Ticks.h"

// Milliseconds left before the silence since `since` is longer than timeoutMs;
// negative once it is.
inline int64_t TimeoutLeftMs(uint32_t since, uint32_t timeoutMs) {
    return static_cast<int64_t>(timeoutMs) - static_cast<int64_t>(TickDistance(MillisecondTicks(), since));
}

// A wait in milliseconds as poll takes it: 0 for nothing left, at most INT_MAX
// (a longer wait simply comes round again).
inline int PollTimeoutMs(int64_t ms) {
    if (ms <= 0) return 0;
    return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}
