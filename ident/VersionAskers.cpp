/*
 * Turns an abstract version query into the request its route understands and the reply into a
 * QueryAnswer. AskerFor chooses the carrier: a relayed route gets short inner codes through
 * Route::Query, any other gets frames built by RequestOf and sent over the link. Both askers keep
 * the transport result apart from whether the device answered at all, because the chain decides
 * retries by the one and the scan leaves an address by the other. They hold references, so the
 * route or link must outlive the asker.
 */
#include "ident/VersionAskers.h"

#include <algorithm>
#include <vector>

#include "ncu/RelayBlock.h"

namespace ident {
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

struct FrameRequest {
    bool wide = false;
    uint8_t cmd = 0;
    uint8_t sub = 0;
    std::vector<uint8_t> data;
};

// A query the mode has no frame of its own for falls back to the information request; ReadText has
// no frames and gives the default, empty one.
FrameRequest RequestOf(ReadMode mode, VersionQuery q) {
    switch (mode) {
        case ReadNarrow:
            return {false, 0, q == VersionQuery::BuildNumber ? kBuildNumber
                              : q == VersionQuery::Basic     ? kBasic
                                                             : kInformation, {}};
        case ReadWide:
            if (q == VersionQuery::WideBasic) return {true, 1, kWideBasic, {0x01, 0x04, 0x00, 0x00}};
            return {true, 0, kInformation, {0x00}};
        case ReadLoader:
            if (q == VersionQuery::LoaderType) return {true, 2, kLoaderType, {}};
            return {true, 0, kInformation, {}};
        case ReadText: break;
    }
    return {};
}

// The wide, loader and text queries have no relay code here and go out as information requests.
uint8_t InnerCode(VersionQuery q) {
    switch (q) {
        case VersionQuery::BuildNumber: return kBuildNumber;
        case VersionQuery::Basic: return kBasic;
        default: return kInformation;
    }
}

}  // namespace

QueryAnswer LinkVersionAsker::Ask(uint32_t id, VersionQuery query) {
    int r = 0;
    // The command is only sent here: the result is that of sending, and answered stays false with
    // no data.
    if (query == VersionQuery::Text) {
        static const uint8_t kVersionCommand[2] = {'v', '\r'};
        r = link_.SendRaw(sizeof kVersionCommand, kVersionCommand);
        QueryAnswer a;
        a.result = LinkResult(r);
        return a;
    }
    const FrameRequest f = RequestOf(readMode_, query);
    const auto length = static_cast<uint32_t>(f.data.size());
    const uint8_t* data = f.data.empty() ? nullptr : f.data.data();
    if (reading_ == ReplyReading::PassForeign) {
        r = link_.TransactStream(f.wide, id, f.cmd, f.sub, length, data, waitMs_);
    } else if (f.wide) {
        int32_t deviceError = 0;
        r = link_.TransactWide(id, f.cmd, f.sub, length, data, waitMs_, &deviceError);
    } else {
        r = link_.TransactNarrow(id, f.cmd, f.sub, length, data, waitMs_);
    }
    QueryAnswer a;
    a.result = LinkResult(r);
    a.linkLost = LinkLossReason(r);
    // A status other than 0 still came in a valid frame of this address.
    const bool statusFailure = r <= rc::DeviceError && r >= rc::DeviceUnknownStatus;
    if (r >= 0 || statusFailure) {
        a.answered = true;
        a.status = static_cast<uint8_t>(link_.replyStatus & 0x7F);
        // On a status failure r is an error code, not a length, so the count comes from the link;
        // either way it is capped at the reply buffer's size.
        const uint32_t n = r >= 0 ? static_cast<uint32_t>(r) : link_.replyLength;
        a.data.assign(link_.replyData, link_.replyData + std::min<uint32_t>(n, sizeof link_.replyData));
    }
    return a;
}

std::unique_ptr<VersionAsker> AskerFor(route::Route& route, ReadMode readMode, ReplyReading reading,
                                       uint32_t linkWaitMs, route::RelayTimes relayTimes) {
    // The read mode, reading and link wait play no part on a relayed route.
    if (route.Relayed()) return std::make_unique<RelayVersionAsker>(route, relayTimes);
    return std::make_unique<LinkVersionAsker>(route.link(), readMode, reading, linkWaitMs);
}

QueryAnswer RelayVersionAsker::Ask(uint32_t id, VersionQuery query) {
    const uint16_t wait = query == VersionQuery::Information ? kUnitFirstWait : kUnitLaterWait;
    const route::Reply reply = route_.Query(id, wait, InnerCode(query), times_);
    QueryAnswer a;
    a.result = reply.result;
    a.linkLost = reply.LinkLost();
    a.status = reply.status;
    // With status 1 the relay replied but the device did not, so a scan moves on after its first
    // request.
    a.answered = reply.answered && reply.status != kRelayNoAnswer;
    if (!reply.Failed()) a.data = reply.data;
    return a;
}

}  // namespace ident
