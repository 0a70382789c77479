/*
 * Estimates the next look from the bytes left, remembering each count to notice a standstill.
 */
#include "comm/OutputDrainWatch.h"

#include <algorithm>

void OutputDrainWatch::Restart(unsigned byteTimeUs) {
    byteTimeUs_ = byteTimeUs;
    lastQueued_ = -1;
}

int OutputDrainWatch::NextLookMs(int queued) {
    const bool held = lastQueued_ >= 0 && queued >= lastQueued_;
    lastQueued_ = queued;
    if (held) return kHeldLookMs;
    const uint64_t us = static_cast<uint64_t>(queued > 0 ? queued : 0) * byteTimeUs_;
    // Rounds up: 10 bytes at 1250 us make 12500 us, so 13 ms.
    return static_cast<int>(std::clamp<uint64_t>((us + 999) / 1000, 1, kLongestLookMs));
}
