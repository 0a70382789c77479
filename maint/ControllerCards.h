#pragma once
// The card stores of a RIZ / MTZ2000 controller: reading their counts, filling them
// with test entries and clearing them. Every request goes to the controller itself
// over the session's link (maint/CardRequests.h); nothing is relayed.
#include <cstdint>
#include <optional>

#include "maint/CardRequests.h"
#include "route/OperationHost.h"

class COM_Class;

// The controller needs this long between a connection that broke and the next one,
// and again before it takes a request on the new one.
inline constexpr int kCardReconnectGapMs = 200;

class CardsHost : public virtual op::Host {
public:
    // The connection broke (-19): it is opened again as the session's connection
    // settings say. False when no attempt can be made (the reason said already);
    // how an attempt went shows in the request that follows.
    virtual bool ReopenLink() { return false; }
};

// What a read of the counts found; a count stays empty when its request failed or
// its reply was too short to hold it.
struct CardCountsRead {
    std::optional<CardCounts> counts;
    std::optional<uint32_t> fingerprintPersons;
};

class ControllerCards {
public:
    ControllerCards(COM_Class& link, uint32_t controller, CardsHost& host)
        : link_(link), controller_(controller), host_(host) {}

    // One request; the link's result: the reply's data length, or its negative code.
    int Send(const CardRequest& request);
    // The legal-card and card-record counts, then the fingerprint persons. A broken
    // connection is opened again once for the counts; a second failure is said in
    // "Read Data Error !".
    CardCountsRead ReadCounts();
    // The result of the last request sent.
    int LastResult() const { return lastResult_; }

private:
    COM_Class& link_;
    uint32_t controller_;
    CardsHost& host_;
    int lastResult_ = 0;
};
