/*
 * Turns a description into its route object; Direct leaves the switch, so the last return also
 * covers values outside the enum.
 */
#include "route/RouteDescription.h"

namespace route {

std::unique_ptr<Route> BuildRoute(const RouteDescription& d, COM_Class& link, NCU_Class& ncu) {
    switch (d.kind) {
    case Kind::Controller: return std::make_unique<ControllerRoute>(link, d.controller, d.mtz2000, d.reading);
    case Kind::Unit: return std::make_unique<UnitRoute>(ncu, link);
    case Kind::Direct: break;
    }
    return std::make_unique<DirectRoute>(link);
}

}  // namespace route
