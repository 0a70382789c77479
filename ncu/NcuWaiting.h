#pragma once
// How the unit's waits pass the time: blocked in poll, never spinning, and where the
// window must stay live, processing its messages at least every kLiveSliceMs.
#include <cstdint>

#include "platform/ByteSource.h"

inline constexpr int kLiveSliceMs = 10;

// Seconds as the unit's callers give them, in milliseconds (saturating).
uint32_t NcuSecondsToMs(uint32_t seconds);

// Processes pending window messages, then blocks until the source has bytes or at
// most min(msLeft, kLiveSliceMs) have passed.
void LiveWaitReadable(ByteSource& source, int64_t msLeft);

// Keeps the window live for ms milliseconds by the tick counter.
void LiveWaitFor(uint32_t ms);
