#include "ident/BusProbe.h"

#include "ident/DeviceCatalogue.h"
#include "ident/VersionAnswer.h"
#include "ident/VersionFormat.h"

namespace bus {
namespace {

// The controllers' answer field shows at most this much of a device's name.
constexpr size_t kRelayedNameShown = 20;

using ident::QueryAnswer;
using ident::VersionChainResult;

ident::AnswerBytes Bytes(const QueryAnswer& a) { return ident::AnswerBytes(a.data.data(), a.data.size()); }

// Name and version from a device-information answer.
void TakeInformation(FoundDevice& d, const QueryAnswer& a, size_t lengthAt, size_t nameShown, bool customerName) {
    const ident::InformationAnswer info = ident::ReadInformationAnswer(Bytes(a), lengthAt, nameShown);
    d.device = customerName ? ident::CustomerDeviceName(info.name) : info.name;
    d.version = ident::VersionBuildText(info.major, info.minor, info.build);
}

QString VersionOf(uint8_t major, uint8_t minor, std::optional<uint8_t> build) {
    return build ? ident::VersionBuildText(major, minor, *build) : ident::VersionText(major, minor);
}

// Names the device from the chain's answers; a chain that ended without a good
// last answer leaves it unnamed (it answered, so it is listed all the same).
void Name(FoundDevice& d, const ProbePlan& plan, const VersionChainResult& c) {
    const QueryAnswer& a = c.last;
    if (!a.answered || !a.Ok()) return;
    d.informationAnswer = c.replyKind == 2;
    if (plan.relayed) {
        // The device's answer comes without its first byte.
        if (c.replyKind == 2) {
            TakeInformation(d, a, ident::kRelayedLengthAt, kRelayedNameShown, false);
        } else {
            d.device = ident::GeneralDeviceText(a.At(0), plan.timeClockNames);
            d.version = VersionOf(a.At(1), a.At(2), c.build);
        }
        d.type = a.At(0);
        return;
    }
    switch (plan.readMode) {
        case ident::ReadNarrow:
            if (plan.decimalMinor) {
                d.device = ident::GeneralDeviceText(a.At(1), plan.timeClockNames);
                d.version = ident::VersionDecimalMinorText(a.At(2), a.At(3));
            } else if (c.replyKind == 2) {
                TakeInformation(d, a, ident::kDirectLengthAt, SIZE_MAX, true);
            } else {
                d.device = ident::GeneralDeviceText(a.At(1), plan.timeClockNames);
                d.version = VersionOf(a.At(2), a.At(3), c.build);
            }
            d.type = a.At(0);
            break;
        case ident::ReadWide:
            if (c.replyKind == 2) {
                TakeInformation(d, a, ident::kDirectLengthAt, SIZE_MAX, false);
            } else {
                d.device = ident::MtzDeviceText(a.At(2));
                d.version = ident::VersionText(a.At(3), a.At(4));
            }
            d.type = a.At(0);
            break;
        case ident::ReadLoader:
            // The loader families are asked for their type first, then for the information.
            if (c.replyKind == 2) {
                TakeInformation(d, a, ident::kDirectLengthAt, SIZE_MAX, false);
                d.type = c.loaderType.value_or(0);
            } else {
                d.device = ident::LoaderDeviceText(a.At(0));
                d.version = ident::VersionText(a.At(1), a.At(2));
                d.type = a.At(0);
            }
            break;
        case ident::ReadText: break;  // no addressed request: never probed
    }
}

// A device that is there but gave Read Version nothing to name it by: the list says
// what its last answer was, so a technician does not take the row for an error.
QString WhatWasLearnt(const QueryAnswer& last) {
    if (last.answered && last.status != 0) return QString("answers, refuses Read Version (status %1)").arg(last.status);
    if (!last.answered) return "answers, then is silent to Read Version";
    return "answers, but not as Read Version expects";
}

}  // namespace

ProbeOutcome ProbeDevice(ident::VersionAsker& asker, const ProbePlan& plan, uint32_t id) {
    ident::VersionChainPlan chain;
    chain.relayed = plan.relayed;
    chain.throughUnit = plan.throughUnit;
    chain.readMode = plan.readMode;
    chain.decimalMinor = plan.decimalMinor;
    chain.pause = plan.pause;
    chain.scan = true;
    const VersionChainResult c = ident::RunVersionChain(asker, chain, id);
    if (!c.first.answered) return {std::nullopt, c.linkLost};
    FoundDevice d;
    d.id = id;
    d.status = c.first.status;
    Name(d, plan, c);
    if (d.device.isEmpty() && d.version.isEmpty()) d.learnt = WhatWasLearnt(c.last);
    return {d, c.linkLost};
}

}  // namespace bus
