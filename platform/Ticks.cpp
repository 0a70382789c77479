/*
 * Gives a wrapping 32-bit millisecond counter and distances on it.
 */
#include "platform/Ticks.h"

#include <ctime>

uint32_t MillisecondTicks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
}

uint32_t TickDistance(uint32_t a, uint32_t b) {
    // For a = 5, b = 4294967295, d wraps to 6, the smaller.
    uint32_t d = a - b;
    uint32_t e = b - a;
    return d < e ? d : e;
}
