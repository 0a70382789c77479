#pragma once
// How the unit's waits pass the time: blocked in poll, never spinning, and where the
// window must stay live, processing its messages at least every kLiveSliceMs.
#include <cstdint>
#include <functional>

#include "platform/ByteSource.h"

inline constexpr int kLiveSliceMs = 10;

// Seconds as the unit's callers give them, in milliseconds (saturating).
uint32_t NcuSecondsToMs(uint32_t seconds);

// Runs `idle` (the window processes its pending messages; may be empty), then
// blocks until the source has bytes or at most min(msLeft, kLiveSliceMs) have passed.
void LiveWaitReadable(ByteSource& source, int64_t msLeft, const std::function<void()>& idle);

// Waits ms milliseconds, running `idle` at least every kLiveSliceMs.
void LiveWaitFor(uint32_t ms, const std::function<void()>& idle);
