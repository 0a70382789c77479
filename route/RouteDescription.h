#pragma once
// What a person chose about the way to the device, as plain values: straight over
// the link, through a RIZ or MTZ2000 controller with its number, or through the
// network control unit. The window fills it from its check boxes and the
// controller list, zentrup-cli from its options; the route is built from it.
#include <cstdint>
#include <memory>

#include "link/COM_Class.h"
#include "route/Route.h"

class NCU_Class;

namespace route {

struct RouteDescription {
    Kind kind = Kind::Direct;
    uint32_t controller = 0;   // the controller's number (Kind::Controller)
    bool mtz2000 = false;      // the controller is an MTZ2000, else a RIZ
    ReplyReading reading = ReplyReading::Single;
};

// The route over the session's link (and its unit client) the description names.
std::unique_ptr<Route> BuildRoute(const RouteDescription& description, COM_Class& link, NCU_Class& ncu);

}  // namespace route
