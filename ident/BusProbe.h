#pragma once
// Asking one address of a bus who is there, with the requests the window's Read
// Version sends on the same route, and naming what answered as Read Version would
// show it.
//
// The first request of the route decides whether a device is there: any reply it
// gives counts, also a refusal (older firmware refuses the device-information
// request, and is then asked for its build number and basic answer as Read
// Version asks it). Only silence, or a reply that is no valid frame of the address
// asked, leaves the address empty.
#include <cstdint>
#include <functional>

#include "ident/BusScan.h"
#include "ident/ReadMode.h"
#include "ident/VersionChain.h"

namespace bus {

// How the window reads a version on its current route.
struct ProbePlan {
    bool relayed = false;                  // through a controller or a network control unit
    bool throughUnit = false;              // ... a network control unit, which rests after a failed query
    ident::ReadMode readMode = ident::ReadNarrow;  // direct route; never ReadText (no address)
    bool decimalMinor = false;             // the family writes its minor number in decimal
    bool timeClockNames = false;           // the family's type codes name time clocks
    std::function<void(int ms)> pause;     // the unit's rest
};

// The device at `id` (nullopt when the route's first request got no answer), and
// the reason when the link was lost on the way. The requests are Read Version's
// chain over `asker`; nothing is asked once the link is lost.
ProbeOutcome ProbeDevice(ident::VersionAsker& asker, const ProbePlan& plan, uint32_t id);

}  // namespace bus
