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
#include <cstddef>
#include <cstdint>
#include <QString>
#include <optional>
#include <vector>

#include "ident/BusScan.h"
#include "ident/ReadMode.h"

namespace bus {

// The version requests by what they ask for; each route has its own form of them.
enum class Query {
    Information,  // 0x65, the device-information answer
    BuildNumber,  // 0x78 (NarrowFrame and relayed routes)
    Basic,        // 0x64 (NarrowFrame and relayed routes)
    WideBasic,    // (1) 0x29 of the WideFrame devices
    LoaderType,   // (2) 0x04 of the loader families
};

// One request's outcome.
struct Answer {
    bool answered = false;  // a valid reply came for the address asked
    uint8_t status = 0;     // its status (low 7 bits); 0: the device answered the request
    std::vector<uint8_t> data;
    QString linkLost;       // not "" when the link was lost: why

    bool Ok() const { return answered && status == 0; }
    uint8_t At(size_t i) const { return i < data.size() ? data[i] : 0; }
};

// Carries the requests of one route to an address. Once the link is lost, Ask
// sends nothing more and LinkLost() says why.
class Carrier {
public:
    virtual ~Carrier() = default;
    Answer Ask(uint32_t id, Query query);
    const QString& LinkLost() const { return linkLost_; }

protected:
    // One request in the route's form.
    virtual Answer Carry(uint32_t id, Query query) = 0;

private:
    QString linkLost_;
};

// How the window reads a version on its current route.
struct ProbePlan {
    bool relayed = false;                  // through a controller or a network control unit
    ident::ReadMode readMode = ident::ReadNarrow;  // direct route; never ReadText (no address)
    bool decimalMinor = false;             // the family writes its minor number in decimal
    bool timeClockNames = false;           // the family's type codes name time clocks
};

// The device at `id` (nullopt when the route's first request got no answer), and
// the carrier's reason when the link was lost on the way.
ProbeOutcome ProbeDevice(Carrier& carrier, const ProbePlan& plan, uint32_t id);

}  // namespace bus
