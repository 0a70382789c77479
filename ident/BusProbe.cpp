#include "ident/BusProbe.h"

#include "ident/DeviceCatalogue.h"
#include "ident/VersionAnswer.h"
#include "ident/VersionFormat.h"

namespace bus {
namespace {

// A NarrowFrame answer counts as the richer kind only with more than five bytes;
// older firmware answers the requests it does not know with a few bytes.
constexpr size_t kShortAnswer = 5;
// The controllers' answer field shows at most this much of a device's name.
constexpr size_t kRelayedNameShown = 20;

ident::AnswerBytes Bytes(const Answer& a) { return ident::AnswerBytes(a.data.data(), a.data.size()); }

// Name and version from a device-information answer.
void TakeInformation(FoundDevice& d, const Answer& a, size_t lengthAt, size_t nameShown, bool customerName) {
    const ident::InformationAnswer info = ident::ReadInformationAnswer(Bytes(a), lengthAt, nameShown);
    d.device = customerName ? ident::CustomerDeviceName(info.name) : info.name;
    d.version = ident::VersionBuildText(info.major, info.minor, info.build);
}

QString VersionOf(uint8_t major, uint8_t minor, std::optional<uint8_t> build) {
    return build ? ident::VersionBuildText(major, minor, *build) : ident::VersionText(major, minor);
}

// Controller or unit: the device's answer comes without its first byte.
void ProbeRelayed(Carrier& c, const ProbePlan& plan, const Answer& first, FoundDevice& d) {
    if (first.Ok()) {
        TakeInformation(d, first, ident::kRelayedLengthAt, kRelayedNameShown, false);
        d.type = first.At(0);
        return;
    }
    const Answer build = c.Ask(d.id, Query::BuildNumber);
    const Answer basic = c.Ask(d.id, Query::Basic);
    if (!basic.Ok()) return;
    d.device = ident::GeneralDeviceText(basic.At(0), plan.timeClockNames);
    d.version = VersionOf(basic.At(1), basic.At(2), build.Ok() ? std::optional<uint8_t>(build.At(2)) : std::nullopt);
    d.type = basic.At(0);
}

void ProbeNarrow(Carrier& c, const ProbePlan& plan, const Answer& first, FoundDevice& d) {
    if (plan.decimalMinor) {
        // This family's 0x65 answer is no device-information answer.
        const Answer basic = c.Ask(d.id, Query::Basic);
        if (!basic.Ok()) return;
        d.device = ident::GeneralDeviceText(basic.At(1), plan.timeClockNames);
        d.version = ident::VersionDecimalMinorText(basic.At(2), basic.At(3));
        d.type = basic.At(0);
        return;
    }
    if (first.Ok() && first.data.size() > kShortAnswer) {
        TakeInformation(d, first, ident::kDirectLengthAt, SIZE_MAX, true);
        d.type = first.At(0);
        return;
    }
    const Answer build = c.Ask(d.id, Query::BuildNumber);
    const Answer basic = c.Ask(d.id, Query::Basic);
    if (!basic.Ok()) return;
    d.device = ident::GeneralDeviceText(basic.At(1), plan.timeClockNames);
    const bool hasBuild = build.Ok() && build.data.size() > kShortAnswer;
    d.version = VersionOf(basic.At(2), basic.At(3), hasBuild ? std::optional<uint8_t>(build.At(3)) : std::nullopt);
    d.type = basic.At(0);
}

void ProbeWide(Carrier& c, const Answer& first, FoundDevice& d) {
    if (first.Ok()) {
        TakeInformation(d, first, ident::kDirectLengthAt, SIZE_MAX, false);
        d.type = first.At(0);
        return;
    }
    const Answer basic = c.Ask(d.id, Query::WideBasic);
    if (!basic.Ok()) return;
    d.device = ident::MtzDeviceText(basic.At(2));
    d.version = ident::VersionText(basic.At(3), basic.At(4));
    d.type = basic.At(0);
}

// The loader families are asked for their type first, then for the information.
void ProbeLoader(Carrier& c, const Answer& first, FoundDevice& d) {
    const Answer info = c.Ask(d.id, Query::Information);
    if (info.Ok()) {
        TakeInformation(d, info, ident::kDirectLengthAt, SIZE_MAX, false);
        d.type = first.Ok() ? first.At(0) : 0;
        return;
    }
    // The type answer again, as Read Version asks for it last; the first one serves
    // when it was good.
    const Answer basic = first.Ok() ? first : c.Ask(d.id, Query::LoaderType);
    if (!basic.Ok()) return;
    d.device = ident::LoaderDeviceText(basic.At(0));
    d.version = ident::VersionText(basic.At(1), basic.At(2));
    d.type = basic.At(0);
}

}  // namespace

Answer Carrier::Ask(uint32_t id, Query query) {
    if (!linkLost_.isEmpty()) return {};
    Answer a = Carry(id, query);
    if (!a.linkLost.isEmpty()) linkLost_ = a.linkLost;
    return a;
}

ProbeOutcome ProbeDevice(Carrier& carrier, const ProbePlan& plan, uint32_t id) {
    const bool loader = !plan.relayed && plan.readMode == ident::ReadLoader;
    const Answer first = carrier.Ask(id, loader ? Query::LoaderType : Query::Information);
    if (!first.answered) return {std::nullopt, carrier.LinkLost()};
    FoundDevice d;
    d.id = id;
    d.status = first.status;
    if (plan.relayed) {
        ProbeRelayed(carrier, plan, first, d);
    } else {
        switch (plan.readMode) {
            case ident::ReadNarrow: ProbeNarrow(carrier, plan, first, d); break;
            case ident::ReadWide: ProbeWide(carrier, first, d); break;
            case ident::ReadLoader: ProbeLoader(carrier, first, d); break;
            case ident::ReadText: break;  // no addressed request: never probed
        }
    }
    // It answered, so it is listed, named as far as the link held.
    return {d, carrier.LinkLost()};
}

}  // namespace bus
