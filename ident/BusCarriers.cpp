/*
 * Carries one scan query to one address and turns what comes back into an Answer. LinkCarrier
 * picks the command and payload by read mode and sends them through ExchangeForScan, which judges
 * the result code and copies the reply out of the link's own fields; RelayCarrier hands the query
 * code to the route instead. Both report a lost link separately from silence.
 */
#include "ident/BusCarriers.h"

#include <algorithm>

#include "link/COM_Class.h"
#include "link/ResultCodes.h"
#include "ncu/RelayBlock.h"
#include "route/Route.h"

namespace bus {
namespace {

constexpr uint8_t kInformation = 0x65;
constexpr uint8_t kBuildNumber = 0x78;
constexpr uint8_t kBasic = 0x64;
constexpr uint8_t kWideBasic = 0x29;
constexpr uint8_t kLoaderType = 0x04;
// A relay that got no answer from the device says so with status 1.
constexpr uint8_t kRelayNoAnswer = 1;
// The unit waits longer for the device-information answer than for the others.
constexpr uint16_t kUnitFirstWait = kRelayWaitQuery;
constexpr uint16_t kUnitLaterWait = kRelayWaitShort;
constexpr int kUnitBusyMs = 500;

uint8_t InnerCode(Query q) {
    switch (q) {
        case Query::BuildNumber: return kBuildNumber;
        case Query::Basic: return kBasic;
        // Wide-basic and loader-type queries have no code of their own here and go out as the
        // information request.
        default: return kInformation;
    }
}

}  // namespace

uint32_t DefaultSilenceMs(route::Kind route) {
    return route == route::Kind::Controller ? kControllerSilenceMs : kDirectSilenceMs;
}

Answer ExchangeForScan(COM_Class& link, bool wide, uint32_t address, uint8_t cmd, uint8_t sub,
                       const std::vector<uint8_t>& data, uint32_t silenceMs) {
    const int r = link.TransactStream(wide, address, cmd, sub, static_cast<uint32_t>(data.size()),
                                      data.empty() ? nullptr : data.data(), silenceMs);
    Answer a;
    a.linkLost = LinkLossReason(r);
    // A status other than 0 still came in a valid frame of this address.
    const bool statusFailure = r <= rc::DeviceError && r >= rc::DeviceUnknownStatus;
    if (r >= 0 || statusFailure) {
        a.answered = true;
        a.status = static_cast<uint8_t>(link.replyStatus & 0x7F);
        // The reported length is capped at the buffer's size, so the copy cannot run past
        // replyData.
        const uint32_t length = std::min<uint32_t>(link.replyLength, sizeof link.replyData);
        a.data.assign(link.replyData, link.replyData + length);
    }
    return a;
}

Answer LinkCarrier::Carry(uint32_t id, Query query) {
    switch (readMode_) {
        case ident::ReadNarrow:
            return ExchangeForScan(link_, false, id, 0, InnerCode(query), {}, silenceMs_);
        case ident::ReadWide:
            if (query == Query::WideBasic)
                return ExchangeForScan(link_, true, id, 1, kWideBasic, {0x01, 0x04, 0x00, 0x00}, silenceMs_);
            return ExchangeForScan(link_, true, id, 0, kInformation, {0x00}, silenceMs_);
        case ident::ReadLoader:
            if (query == Query::LoaderType) return ExchangeForScan(link_, true, id, 2, kLoaderType, {}, silenceMs_);
            return ExchangeForScan(link_, true, id, 0, kInformation, {}, silenceMs_);
        case ident::ReadText:
            break;
    }
    // In text mode nothing is sent, and the empty Answer reads as no device.
    return {};
}

Answer RelayCarrier::Carry(uint32_t id, Query query) {
    const uint16_t wait = query == Query::Information ? kUnitFirstWait : kUnitLaterWait;
    // Rounds up to whole seconds, at least 1: 150 ms gives 1149 / 1000 = 1, 1500 ms gives 2499 /
    // 1000 = 2, and 0 ms would give 0 without the max.
    const route::RelayTimes times{silenceMs_, std::max<uint32_t>(1, (silenceMs_ + 999) / 1000)};
    const route::Reply reply = route_.Query(id, wait, InnerCode(query), times);
    Answer a;
    a.linkLost = reply.LinkLost();
    // Status 1 leaves answered false, so the address counts as silent; a reply with another status
    // is passed on, refusals included.
    if (reply.answered && reply.status != kRelayNoAnswer) {
        a.answered = true;
        a.status = reply.status;
        a.data = reply.data;
    }
    // The unit is still busy with a build-number query that failed.
    if (!a.Ok() && query == Query::BuildNumber && route_.kind() == route::Kind::Unit && pause_) pause_(kUnitBusyMs);
    return a;
}

}  // namespace bus
