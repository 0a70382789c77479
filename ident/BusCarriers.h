#pragma once
// The ways the scan's requests reach an address, in the forms Read Version sends
// them: straight over the link, or through a relay (a RIZ / MTZ2000 controller on
// the link, or a network control unit), whose form the route owns.
//
// The scan's time-out is the silence it allows after a request: on a serial line it
// counts from the moment the request has left the port, and every byte that arrives
// starts it again, so a long answer is never cut. Replies are read as a stream, so a
// late reply of an address asked before is passed over.
#include <cstdint>
#include <functional>

#include "ident/BusProbe.h"
#include "ident/ReadMode.h"

#include "route/Route.h"

class COM_Class;

namespace bus {

// The silence a scan allows after each request when the person chose none. A
// controller answers for a silent device only after its own wait for it, and its
// answers all carry packet number 1: a shorter time-out would take its late "no
// answer" for one address as the answer for the next. Through a controller the
// scan therefore waits as long as Read Version allows the controller (1500 ms).
inline constexpr uint32_t kDirectSilenceMs = 150;
inline constexpr uint32_t kControllerSilenceMs = 1500;
uint32_t DefaultSilenceMs(route::Kind route);

// Straight to the device, in the frames of the family's read mode (NarrowFrame,
// WideFrame, loader family).
class LinkCarrier : public Carrier {
public:
    LinkCarrier(COM_Class& link, ident::ReadMode readMode, uint32_t silenceMs)
        : link_(link), readMode_(readMode), silenceMs_(silenceMs) {}
    Answer Carry(uint32_t id, Query query) override;

private:
    COM_Class& link_;
    ident::ReadMode readMode_;
    uint32_t silenceMs_;
};

// Through a controller or a network control unit: the short version query. The
// relay's error answer (status 1) says it got nothing from that address. The unit
// counts its waits in whole seconds, so the silence is rounded up to them there.
class RelayCarrier : public Carrier {
public:
    RelayCarrier(route::Route& route, uint32_t silenceMs, std::function<void(int ms)> pause)
        : route_(route), silenceMs_(silenceMs), pause_(std::move(pause)) {}
    Answer Carry(uint32_t id, Query query) override;

private:
    route::Route& route_;
    uint32_t silenceMs_;
    std::function<void(int ms)> pause_;  // the unit's rest after a failed query
};

// One framed exchange for the scan: the request to `address`, its reply read as a
// stream with `silenceMs` of silence allowed after the request has left.
Answer ExchangeForScan(COM_Class& link, bool wide, uint32_t address, uint8_t cmd, uint8_t sub,
                       const std::vector<uint8_t>& data, uint32_t silenceMs);

}  // namespace bus
