// The request chains of Read Version. Each route first asks for the device
// information (0x65); a device that does not give it is asked for its build number
// (0x78) and then for the basic answer (0x64) or its route's equivalent. The result
// of the last request sent is the run's result.
#include <QCheckBox>
#include <QComboBox>
#include <algorithm>
#include <vector>

#include "app/TForm1.h"
#include "ident/ModelFamilies.h"
#include "ident/ReadMode.h"
#include "ident/VersionFormat.h"
#include "app/ident/VersionRun.h"
#include "ncu/RelayBlock.h"
#include "route/Route.h"
#include "toolkit/Pause.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr uint8_t kInformation = 0x65;
constexpr uint8_t kBuildNumber = 0x78;
constexpr uint8_t kBasic = 0x64;
constexpr uint8_t kWideBasic = 0x29;   // (1) 0x29 of the WideFrame devices
constexpr uint8_t kLoaderType = 0x04;  // (2) 0x04 of the loader families

constexpr uint32_t kControllerTimeoutMs = 1500;
constexpr uint32_t kDirectTimeoutMs = 1000;
constexpr uint32_t kNcuTimeoutSeconds = 2;
// The unit waits longer for the device-information answer than for the others.
constexpr uint16_t kNcuFirstWait = kRelayWaitQuery;   // 3000
constexpr uint16_t kNcuLaterWait = kRelayWaitShort;   // 300

// A NarrowFrame answer counts as the richer kind only with more than five bytes;
// older firmware answers the requests it does not know with a few bytes.
constexpr int kShortAnswer = 5;
constexpr int kRetryGapMs = 500;
constexpr int kNcuBusyMs = 500;

// Runs `request` up to `attempts` times while it fails, kRetryGapMs apart.
template <class F>
int Attempt(int attempts, F request) {
    int r = request();
    for (int i = 1; i < attempts && r < 0; ++i) {
        Pause(kRetryGapMs);
        r = request();
    }
    return r;
}
}  // namespace

Result TForm1::VersionRequestsRelayed(VersionRun& run, route::Route& route) {
    const route::RelayTimes times{kControllerTimeoutMs, kNcuTimeoutSeconds};
    auto ask = [&](uint16_t wait, uint8_t inner) {
        route::Reply reply = route.Query(run.deviceAddress, wait, inner, times);
        for (int i = 1; i < run.relayAttempts && reply.Failed(); ++i) {
            Pause(kRetryGapMs);
            reply = route.Query(run.deviceAddress, wait, inner, times);
        }
        if (!reply.Failed()) run.answer = ident::AnswerBytes(reply.data.data(), reply.data.size());
        return reply.result;
    };

    Result r = ask(kNcuFirstWait, kInformation);
    if (!r.Failed()) {
        VersionReplyKind = 2;
        return r;
    }
    r = ask(kNcuLaterWait, kBuildNumber);
    if (r.Failed()) {
        VersionReplyKind = 0;
        // The unit is still busy with the failed query.
        if (route.kind() == route::Kind::Unit) Pause(kNcuBusyMs);
    } else {
        VersionReplyKind = 1;
        run.build = run.answer.At(2);
    }
    return ask(kNcuLaterWait, kBasic);
}

Result TForm1::VersionRequestsDirect(VersionRun& run) {
    run.readMode = ident::ReadModeFor({run.model, rgTypeSelect->ItemIndex(), run.forUpdate != 0,
                                       link.linkMode == LinkTcp, TCPIP_Converter->isChecked()});
    const uint32_t address = run.deviceAddress;
    auto keep = [&](int r) {
        if (r >= 0) run.answer = ident::AnswerBytes(link.replyData, static_cast<size_t>(r));
        return r;
    };
    auto narrow = [&](uint8_t sub) {
        return keep(Attempt(run.narrowAttempts,
                            [&] { return link.TransactNarrow(address, 0, sub, 0, nullptr, kDirectTimeoutMs); }));
    };
    auto wide = [&](uint8_t cmd, uint8_t sub, const std::vector<uint8_t>& data) {
        int32_t deviceError = 0;
        return keep(link.TransactWide(address, cmd, sub, static_cast<uint32_t>(data.size()),
                                      data.empty() ? nullptr : data.data(), kDirectTimeoutMs, &deviceError));
    };

    switch (run.readMode) {
        case ident::ReadNarrow: {
            int r = narrow(kInformation);
            if (families::Of(run.model).decimalMinor) {
                // This family's 0x65 answer is not a device-information answer.
                VersionReplyKind = 0;
                return LinkResult(narrow(kBasic));
            }
            if (r > kShortAnswer) {
                VersionReplyKind = 2;
                return LinkResult(r);
            }
            r = narrow(kBuildNumber);
            if (r > kShortAnswer) {
                VersionReplyKind = 1;
                run.build = link.replyData[3];
            } else {
                VersionReplyKind = 0;
            }
            return LinkResult(narrow(kBasic));
        }
        case ident::ReadWide: {
            if (const int r = wide(0, kInformation, {0x00}); r >= 0) {
                VersionReplyKind = 2;
                return LinkResult(r);
            }
            VersionReplyKind = 0;
            return LinkResult(wide(1, kWideBasic, {0x01, 0x04, 0x00, 0x00}));
        }
        case ident::ReadLoader: {
            if (wide(2, kLoaderType, {}) >= 0) run.loaderType = link.replyData[0];
            if (const int r = wide(0, kInformation, {}); r >= 0) {
                VersionReplyKind = 2;
                return LinkResult(r);
            }
            VersionReplyKind = 0;
            return LinkResult(wide(2, kLoaderType, {}));
        }
        case ident::ReadText: {
            std::fill(std::begin(run.textAnswer), std::end(run.textAnswer), uint8_t{0xFF});
            static const uint8_t kVersionCommand[2] = {'v', '\r'};
            return LinkResult(link.SendRaw(sizeof kVersionCommand, kVersionCommand));
        }
    }
    return LinkResult(0);
}
