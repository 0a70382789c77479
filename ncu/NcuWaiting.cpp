/*
 * Passes waiting time in slices of at most kLiveSliceMs, running the caller's idle function before
 * each slice, and turns seconds into capped millisecond timeouts.
 */
#include "ncu/NcuWaiting.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <poll.h>

#include "platform/Interruption.h"
#include "platform/Ticks.h"

uint32_t NcuSecondsToMs(uint32_t seconds) {
    // Multiplied in 64 bits, because 4294968 s no longer fits 32 bits as milliseconds; the cap of
    // 2147483647 keeps the result valid as a signed 32-bit value.
    const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
    return static_cast<uint32_t>(std::min<uint64_t>(ms, std::numeric_limits<int32_t>::max()));
}

void LiveWaitReadable(ByteSource& source, int64_t msLeft, const std::function<void()>& idle) {
    if (idle) idle();
    source.WaitReadable(static_cast<int>(std::clamp<int64_t>(msLeft, 0, kLiveSliceMs)));
}

void LiveWaitFor(uint32_t ms, const std::function<void()>& idle) {
    // Measured on the steady clock in microseconds, so the wait is never cut short
    // by the rounding of a millisecond counter.
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (idle) idle();
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count();
        if (left <= 0 || interruption::Requested()) return;
        // Rounded up: 400 us left gives 1 ms, where 0 would make the loop spin until the end.
        const int slice = static_cast<int>(std::min<long long>((left + 999) / 1000, kLiveSliceMs));
        pollfd none{-1, 0, 0};
        interruption::Poll(none, slice);
    }
}
