/*
 * Sends a relayed command to its device and turns the carrier's return code into a Reply. Query
 * and Relay build the payload, and the route's own Exchange sends it, over the session's link for
 * a controller or over the unit's socket for a network control unit. Both mark a reply as answered
 * when the device refused the command, so a refusal stays distinct from silence. A unit route
 * needs Login before its first exchange and Release after the operation.
 */
#include "route/Route.h"

#include <algorithm>

#include "ncu/NCU_Class.h"
#include "ncu/NcuMessage.h"
#include "ncu/RelayBlock.h"
#include "ncu/RelayedDeviceId.h"

namespace route {
namespace {
// Room for whatever a device answers through the unit.
constexpr size_t kUnitAnswerCapacity = 1024;
}  // namespace

// The source is looked at first because it decides which carrier's table the code belongs to. A
// unit code outside the four cases gives an empty text.
QString Reply::LinkLost() const {
    if (result.source == ResultSource::Link) return LinkLossReason(result.code);
    switch (result.code) {
        case ncu_transfer::ReadinessFailed:
        case ncu_transfer::ReceiveError: return "the connection to the network control unit failed";
        case ncu_transfer::Closed: return "the network control unit closed the connection";
        case ncu_transfer::SendFailed: return "the request could not be sent to the network control unit";
        default: return QString();
    }
}

bool Route::Carries(int64_t deviceId) const { return !Relayed() || RelayCarriesDeviceId(deviceId); }

Reply DirectRoute::Query(uint32_t, uint16_t, uint8_t, RelayTimes) { return {LinkResult(rc::BadMode), {}, 0}; }

Reply DirectRoute::RelayBlock(const std::vector<uint8_t>&, RelayTimes) { return {LinkResult(rc::BadMode), {}, 0}; }

Reply Route::Relay(uint32_t deviceId, uint16_t waitValue, uint8_t sub, const uint8_t* data, size_t length,
                   RelayTimes times) {
    return RelayBlock(BuildRelayBlock(deviceId, waitValue, sub, data, length), times);
}

Reply ControllerRoute::Exchange(uint8_t sub, const std::vector<uint8_t>& data, uint32_t timeoutMs) {
    const auto n = static_cast<uint32_t>(data.size());
    Reply reply;
    int r;
    // Only TransactWide is given the error number to fill; with PassForeign it stays 0.
    if (reading_ == ReplyReading::PassForeign) {
        r = link().TransactStream(true, controller_, kControllerCommand, sub, n, data.data(), timeoutMs);
    } else {
        r = link().TransactWide(controller_, kControllerCommand, sub, n, data.data(), timeoutMs, &reply.errorNumber);
    }
    reply.result = LinkResult(r);
    // A status other than 0 still came in a valid frame: its data are kept too.
    reply.answered = r >= 0 || (r <= rc::DeviceError && r >= rc::DeviceUnknownStatus);
    if (reply.answered) {
        // The top bit is masked off, so 0x81 is kept as status 1.
        reply.status = static_cast<uint8_t>(link().replyStatus & 0x7F);
        // A successful call returns the data length itself; after a refusal r is an error code, so
        // the length comes from the link. The copy is capped at the size of the link's buffer.
        const uint32_t length = r >= 0 ? static_cast<uint32_t>(r) : link().replyLength;
        reply.data.assign(link().replyData, link().replyData + std::min<uint32_t>(length, sizeof link().replyData));
    }
    return reply;
}

Reply ControllerRoute::Query(uint32_t deviceId, uint16_t, uint8_t inner, RelayTimes times) {
    // The wait value is left out and 0 sent in its place; only controllerMs limits the wait here.
    return Exchange(mtz2000_ ? kMtz2000VersionRead : kRizVersionRead, BuildRelayQuery(deviceId, 0, inner),
                    times.controllerMs);
}

Reply ControllerRoute::RelayBlock(const std::vector<uint8_t>& block, RelayTimes times) {
    return Exchange(mtz2000_ ? kMtz2000Relay : kRizRelay, block, times.controllerMs);
}

Reply UnitRoute::Exchange(int requestCode, const std::vector<uint8_t>& data, uint32_t seconds) {
    std::vector<uint8_t> answer(kUnitAnswerCapacity);
    Reply reply;
    const int r = ncu_.Transfer(ncu_.socket.Get(), requestCode, static_cast<uint32_t>(data.size()), data.data(),
                                answer.data(), static_cast<uint32_t>(answer.size()), seconds, &reply.errorNumber);
    reply.result = UnitResult(r);
    if (r >= 0) {
        reply.answered = true;
        // The buffer was handed over at full capacity, so it is cut to the bytes received before
        // it becomes the reply's data.
        answer.resize(static_cast<size_t>(r));
        reply.data = std::move(answer);
    } else if (r == ncu_transfer::DeviceError) {
        reply.answered = true;  // status 1
        reply.status = 1;
    } else if (r <= -9) {
        // Status 2 or more: the device is there and refused the command.
        reply.answered = true;
        // Maps the code back to the device's status: -9 gives 2, -10 gives 3.
        reply.status = static_cast<uint8_t>(-7 - r);
    }
    return reply;
}

Reply UnitRoute::Query(uint32_t deviceId, uint16_t waitValue, uint8_t inner, RelayTimes times) {
    return Exchange(NcuRelayQuery, BuildRelayQuery(deviceId, waitValue, inner), times.unitSeconds);
}

Reply UnitRoute::RelayBlock(const std::vector<uint8_t>& block, RelayTimes times) {
    return Exchange(NcuRelayCommand, block, times.unitSeconds);
}

Result UnitRoute::Login(const char* address, const char* accessCode, uint32_t timeoutSeconds) {
    int socketOut = -1;
    const int r = ncu_.Connect(&socketOut, address, accessCode, timeoutSeconds);
    // Results of 0 and above all count as success and are passed on as 0.
    return UnitLoginResult(r < 0 ? r : 0);
}

void UnitRoute::Release() {
    // The unit takes one connection per operation; the next one logs in afresh.
    if (ncu_.connected == 1 || ncu_.socket) ncu_.Disconnect();
}

}  // namespace route
