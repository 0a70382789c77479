#pragma once
// The three ways the scan's requests reach an address, in the forms Read Version
// sends them: straight over the link, through a RIZ / MTZ2000 controller on the
// link, or through a network control unit.
//
// The scan's time-out is the silence it allows after a request: on a serial line
// it counts from the moment the request has left the port (at 9600 baud an
// eleven-byte frame is on the line for 11.5 ms), and every byte that arrives
// starts it again, so a long answer is never cut.
#include <cstdint>
#include <functional>

#include "ident/BusProbe.h"
#include "ident/ReadMode.h"

class COM_Class;
class NCU_Class;

namespace bus {

// The route a scan's requests take.
enum class Route { Direct, Controller, Unit };

// The silence a scan allows after each request when the person chose none. A
// controller answers for a silent device only after its own wait for it, and its
// answers all carry packet number 1: a shorter time-out would take its late "no
// answer" for one address as the answer for the next. Through a controller the
// scan therefore waits as long as Read Version allows the controller (1500 ms).
inline constexpr uint32_t kDirectSilenceMs = 150;
inline constexpr uint32_t kControllerSilenceMs = 1500;
uint32_t DefaultSilenceMs(Route route);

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

// Through the controller numbered `controller` on the link: the version query in a
// WideFrame, command 2. The controller answers for the device; its error answer
// (status 1) says it got nothing from that address.
class ControllerCarrier : public Carrier {
public:
    ControllerCarrier(COM_Class& link, uint32_t controller, bool mtz2000, uint32_t silenceMs)
        : link_(link), controller_(controller), mtz2000_(mtz2000), silenceMs_(silenceMs) {}
    Answer Carry(uint32_t id, Query query) override;

private:
    COM_Class& link_;
    uint32_t controller_;
    bool mtz2000_;
    uint32_t silenceMs_;
};

// Through the network control unit the client is logged in to: the short query
// (request 0x0402). The unit's error answer (status 1) says it got nothing from
// that address. The unit's client counts its waits in whole seconds, so the
// silence is rounded up to them.
class UnitCarrier : public Carrier {
public:
    UnitCarrier(NCU_Class& ncu, uint32_t silenceMs, std::function<void(int ms)> pause)
        : ncu_(ncu), silenceMs_(silenceMs), pause_(std::move(pause)) {}
    Answer Carry(uint32_t id, Query query) override;

private:
    NCU_Class& ncu_;
    uint32_t silenceMs_;
    std::function<void(int ms)> pause_;  // the unit's rest after a failed query
};

// One framed exchange for the scan: the request to `address`, its reply read with
// `silenceMs` of silence allowed after the request has left. A late reply of
// another address (one asked before, answering after its time-out) is passed over
// and the wait goes on.
Answer ExchangeForScan(COM_Class& link, bool wide, uint32_t address, uint8_t cmd, uint8_t sub,
                       const std::vector<uint8_t>& data, uint32_t silenceMs);

// How long `bytes` take on a serial line at `baud` (start bit, 8 data bits, stop
// bit), in whole milliseconds rounded up.
uint32_t LineTimeMs(size_t bytes, uint32_t baud);

}  // namespace bus
