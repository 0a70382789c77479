#pragma once
#include <cstdint>
// Millisecond tick counter from a monotonic clock. It wraps at 2^32 like the
// counter the device procedures were written against; compare with TickDistance.
uint32_t MillisecondTicks();
// Absolute distance between two tick values, safe across a wrap.
uint32_t TickDistance(uint32_t a, uint32_t b);
