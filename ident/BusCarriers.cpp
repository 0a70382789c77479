#include "ident/BusCarriers.h"

#include <algorithm>

#include "link/COM_Class.h"
#include "link/Frames.h"
#include "link/ResultCodes.h"
#include "ncu/NCU_Class.h"
#include "ncu/RelayBlock.h"

namespace bus {
namespace {

constexpr uint8_t kInformation = 0x65;
constexpr uint8_t kBuildNumber = 0x78;
constexpr uint8_t kBasic = 0x64;
constexpr uint8_t kWideBasic = 0x29;
constexpr uint8_t kLoaderType = 0x04;
// Controllers carry the query in a WideFrame, command 2, with their version-read
// sub-command.
constexpr uint8_t kControllerCommand = 2;
constexpr uint8_t kRizVersionRead = 0x1A;
constexpr uint8_t kMtz2000VersionRead = 0x51;
// A relay that got no answer from the device says so with status 1.
constexpr uint8_t kRelayNoAnswer = 1;
// The unit waits longer for the device-information answer than for the others.
constexpr uint16_t kUnitFirstWait = kRelayWaitQuery;
constexpr uint16_t kUnitLaterWait = kRelayWaitShort;
constexpr size_t kUnitAnswerCapacity = 1024;
constexpr int kUnitBusyMs = 500;
constexpr uint32_t kBitsPerByte = 10;

uint8_t InnerCode(Query q) {
    switch (q) {
        case Query::BuildNumber: return kBuildNumber;
        case Query::Basic: return kBasic;
        default: return kInformation;
    }
}

// The unit connection's failures of the same kind.
QString UnitLossReason(int r) {
    switch (r) {
        case ncu_transfer::ReadinessFailed:
        case ncu_transfer::ReceiveError: return "the connection to the network control unit failed";
        case ncu_transfer::Closed: return "the network control unit closed the connection";
        case ncu_transfer::SendFailed: return "the request could not be sent to the network control unit";
        default: return QString();
    }
}

}  // namespace

uint32_t DefaultSilenceMs(Route route) {
    return route == Route::Controller ? kControllerSilenceMs : kDirectSilenceMs;
}

uint32_t LineTimeMs(size_t bytes, uint32_t baud) {
    if (baud == 0) return 0;
    const uint64_t bits = static_cast<uint64_t>(bytes) * kBitsPerByte * 1000u;
    return static_cast<uint32_t>((bits + baud - 1) / baud);
}

Answer ExchangeForScan(COM_Class& link, bool wide, uint32_t address, uint8_t cmd, uint8_t sub,
                       const std::vector<uint8_t>& data, uint32_t silenceMs) {
    const uint8_t* bytes = data.empty() ? nullptr : data.data();
    const uint32_t n = static_cast<uint32_t>(data.size());
    const bool serial = link.linkMode == LinkSerial;
    // The reader starts counting when the request has been handed to the port; the
    // line still needs its frame time to carry it to the device.
    uint32_t timeout = silenceMs;
    if (serial) {
        uint8_t frame[kFrameBufferSize];
        const size_t length = wide ? BuildWideFrame(frame, 1, address, cmd, sub, bytes, n)
                                   : BuildNarrowFrame(frame, 1, address, cmd, sub, bytes, n);
        timeout += LineTimeMs(length, link.baudRate);
    }
    // Read as a stream: a late reply of an address asked before is passed over, and
    // the bytes behind it, which may hold this address's reply, are kept.
    const int r = link.TransactStream(wide, address, cmd, sub, n, bytes, timeout);

    Answer a;
    a.linkLost = LinkLossReason(r);
    // A status other than 0 still came in a valid frame of this address.
    const bool statusFailure = r <= rc::DeviceError && r >= rc::DeviceUnknownStatus;
    if (r >= 0 || statusFailure) {
        a.answered = true;
        a.status = static_cast<uint8_t>(link.replyStatus & 0x7F);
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
    return {};
}

Answer ControllerCarrier::Carry(uint32_t id, Query query) {
    const std::vector<uint8_t> q = BuildRelayQuery(id, 0, InnerCode(query));
    Answer a = ExchangeForScan(link_, true, controller_, kControllerCommand,
                               mtz2000_ ? kMtz2000VersionRead : kRizVersionRead, q, silenceMs_);
    if (a.answered && a.status == kRelayNoAnswer) return {};
    return a;
}

Answer UnitCarrier::Carry(uint32_t id, Query query) {
    const uint16_t wait = query == Query::Information ? kUnitFirstWait : kUnitLaterWait;
    const std::vector<uint8_t> q = BuildRelayQuery(id, wait, InnerCode(query));
    std::vector<uint8_t> answer(kUnitAnswerCapacity);
    const uint32_t seconds = std::max<uint32_t>(1, (silenceMs_ + 999) / 1000);
    int32_t errorNumber = 0;
    const int r = ncu_.Transfer(ncu_.socket.Get(), NcuRelayQuery, static_cast<uint32_t>(q.size()), q.data(),
                                answer.data(), static_cast<uint32_t>(answer.size()), seconds, &errorNumber);
    Answer a;
    a.linkLost = UnitLossReason(r);
    if (r >= 0) {
        a.answered = true;
        answer.resize(static_cast<size_t>(r));
        a.data = std::move(answer);
    } else if (r <= -9) {
        // Status 2 or more: the device is there and refused the query.
        a.answered = true;
        a.status = static_cast<uint8_t>(-7 - r);
    }
    // The unit is still busy with a build-number query that failed.
    if (!a.Ok() && query == Query::BuildNumber && pause_) pause_(kUnitBusyMs);
    return a;
}

}  // namespace bus
