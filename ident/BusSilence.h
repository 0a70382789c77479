#pragma once
// The silence a bus scan allows after each request. On a serial line it counts
// from the moment the request has left the port, and every byte that arrives
// starts it again, so a long answer is never cut. The scan reads its replies as a
// stream, so a late reply of an address asked before is passed over.
#include <cstdint>

#include "route/Route.h"

namespace bus {

// The silence when the person chose none. A controller answers for a silent device
// only after its own wait for it, and its answers all carry packet number 1: a
// shorter time-out would take its late "no answer" for one address as the answer
// for the next. Through a controller the scan therefore waits as long as Read
// Version allows the controller (1500 ms).
inline constexpr uint32_t kDirectSilenceMs = 150;
inline constexpr uint32_t kControllerSilenceMs = 1500;
uint32_t DefaultSilenceMs(route::Kind route);

// How long a relay may take for a scan's query: the silence, and for the unit,
// which counts in whole seconds, the silence rounded up to them.
route::RelayTimes ScanRelayTimes(uint32_t silenceMs);

}  // namespace bus
