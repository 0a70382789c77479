#pragma once
// The Read Version requests in the form of each route: straight over the link in
// the frames of the family's read mode, or as the relay's short version query
// through a controller or a network control unit.
#include <cstdint>
#include <memory>

#include "ident/ReadMode.h"
#include "ident/VersionChain.h"
#include "link/COM_Class.h"
#include "route/Route.h"

namespace ident {

// Straight to the device. Read singly, a reply is awaited for `waitMs`; read as a
// stream (the bus scan), `waitMs` is the silence allowed after the request has
// left, and a late reply of another address is passed over.
class LinkVersionAsker : public VersionAsker {
public:
    LinkVersionAsker(COM_Class& link, ReadMode readMode, ReplyReading reading, uint32_t waitMs)
        : link_(link), readMode_(readMode), reading_(reading), waitMs_(waitMs) {}
    QueryAnswer Ask(uint32_t id, VersionQuery query) override;

private:
    COM_Class& link_;
    ReadMode readMode_;
    ReplyReading reading_;
    uint32_t waitMs_;
};

// Through the route's relay. The relay's error answer (status 1) says it got
// nothing from that address: no reply of the device.
class RelayVersionAsker : public VersionAsker {
public:
    RelayVersionAsker(route::Route& route, route::RelayTimes times) : route_(route), times_(times) {}
    QueryAnswer Ask(uint32_t id, VersionQuery query) override;

private:
    route::Route& route_;
    route::RelayTimes times_;
};

// The asker of `route`: its relay when it has one (answers awaited for
// `relayTimes`), else the link in the frames of `readMode`, read as `reading` with
// `linkWaitMs`.
std::unique_ptr<VersionAsker> AskerFor(route::Route& route, ReadMode readMode, ReplyReading reading,
                                       uint32_t linkWaitMs, route::RelayTimes relayTimes);

}  // namespace ident
