#pragma once
// The bus scan as one operation: every address of a list asked on one route with
// Read Version's chain, its replies read as a stream, and the devices that answer
// named as Read Version would show them.
#include <cstdint>
#include <vector>

#include "ident/BusProbe.h"
#include "ident/BusScan.h"
#include "route/OperationHost.h"

class COM_Class;
namespace route {
class Route;
}

namespace bus {

struct ScanRequest {
    std::vector<uint32_t> ids;
    int model = -1;             // the family chosen: its read mode and how it names devices
    int typeGroup = -1;         // the type group chosen
    bool converter = false;     // the TCP link ends in a serial converter
    uint32_t silenceMs = 0;     // 0: the route's own default
};

// The route's read mode when it is no relay; ReadText has no address to ask, and
// such a request is refused before anything is sent.
ident::ReadMode ScanReadMode(const route::Route& route, const ScanRequest& request);

// `link` carries the requests straight to the devices; `route` relays them. The
// route must read its replies as a stream (ReplyReading::PassForeign). The host
// gives the pauses (the unit's rest); `hooks` see each address and found device.
ScanOutcome RunBusScan(route::Route& route, op::Host& host, const ScanRequest& request,
                       const ScanHooks& hooks);

// One address asked as the scan asks it (request.ids is not used): who answered,
// quietly; a route that cannot ask (a text family) gets nobody.
ProbeOutcome ProbeOnce(route::Route& route, op::Host& host, const ScanRequest& request,
                       uint32_t id);

}  // namespace bus
