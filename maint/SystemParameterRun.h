#pragma once
// Setting a device's system parameters in one go: the colour of its standby light,
// where the family has one, then its key control. Relayed by a controller or a
// network control unit each parameter travels in a relay block by the route;
// straight to the device as a NarrowFrame command 1 over the session's link.
//
// Each parameter that failed is named in its own numbered box; when both went
// through, the device's confirmation box is shown. The route is left open: a unit's
// connection is its caller's to release.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "link/ResultCodes.h"
#include "route/OperationHost.h"

class COM_Class;
namespace route {
class Route;
}

struct SystemParameterRequest {
    uint32_t deviceId = 0;
    std::optional<bool> greenLight;  // the standby light: green, red, or not set (no light)
    bool keysOpen = false;           // the key control: "Open" or "Close"
};

// One parameter request by `route`, or over `link` when the route is direct; the
// carrier's result.
Result SendSystemParameter(route::Route& route, uint32_t deviceId, uint8_t sub,
                           const uint8_t* data, size_t length);

// False when a parameter failed (its box shown).
bool SetSystemParameters(route::Route& route, op::Host& host, const SystemParameterRequest& request);
