/*
 * Picks the scan's time-out for a route and converts it into relay times.
 */
#include "ident/BusSilence.h"

#include <algorithm>

namespace bus {

uint32_t DefaultSilenceMs(route::Kind route) {
    return route == route::Kind::Controller ? kControllerSilenceMs : kDirectSilenceMs;
}

route::RelayTimes ScanRelayTimes(uint32_t silenceMs) {
    // Adding 999 rounds up: 150 ms gives 1 s, 1500 ms gives 2 s, and 0 is raised to 1 s.
    return {silenceMs, std::max<uint32_t>(1, (silenceMs + 999) / 1000)};
}

}  // namespace bus
