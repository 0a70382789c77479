#include "maint/InitializeDevice.h"

#include <algorithm>
#include <iterator>

#include "link/COM_Class.h"
#include "ncu/RelayBlock.h"
#include "route/Route.h"

namespace {
constexpr uint8_t kDeviceCommand = 1;
constexpr uint32_t kInitializeTimeoutMs = 3000;
constexpr uint32_t kNcuInitializeTimeoutSeconds = 3;

// A text-answering device needs this long for each of its two commands.
constexpr int kTextCommandMs = 400;
constexpr uint32_t kTextAnswerCapacity = 50;
// A shorter answer cannot hold "Initial Start" with its line ends.
constexpr int kTextAnswerMinimum = 10;

const QString kNoResponse = "Target not response ";

Result SendInitializeFrame(route::Route& route, InitializeForm form, uint32_t address) {
    COM_Class& link = route.link();
    const uint8_t data[] = {kInitializeData};
    int32_t deviceError = 0;  // a WideFrame's own error number is not shown
    switch (form) {
    case InitializeForm::ControllerRelay:
    case InitializeForm::NcuRelay:
        return route
            .Relay(address, kRelayWaitShort, kInitializeSub, data, sizeof data,
                   {kInitializeTimeoutMs, kNcuInitializeTimeoutSeconds})
            .result;
    case InitializeForm::Narrow:
        return LinkResult(
            link.TransactNarrow(address, kDeviceCommand, kInitializeSub, sizeof data, data, kInitializeTimeoutMs));
    case InitializeForm::Wide:
        return LinkResult(link.TransactWide(address, kDeviceCommand, kInitializeSub, sizeof data, data,
                                            kInitializeTimeoutMs, &deviceError));
    case InitializeForm::Text:
    case InitializeForm::NotAvailable: break;
    }
    return LinkResult(rc::OK);
}

// False when the text form ended in its own box; true once the device said
// "Initial Start".
bool InitializeByText(COM_Class& link, InitializeHost& host, bool restarts) {
    uint8_t answer[kTextAnswerCapacity];
    // Each command goes out on its own; a link that cannot carry raw bytes (TCP)
    // refuses the first one. A restarting device's link is given up either way.
    auto send = [&](const uint8_t* bytes, uint32_t count) {
        std::fill(std::begin(answer), std::end(answer), uint8_t{0xFF});
        const int r = link.SendRaw(count, bytes);
        if (r >= 0) return true;
        if (restarts) host.DropLink();
        host.NumberedFailure(LinkResult(r), kNoResponse, MsgIcon::Error);
        return false;
    };
    // A carriage return ends whatever the device's display was doing; "ini" starts
    // the initialization.
    static const uint8_t kWake[] = {0x0D};
    static const uint8_t kInitialize[] = {'i', 'n', 'i'};
    if (!send(kWake, sizeof kWake)) return false;
    host.Pause(kTextCommandMs);
    if (!send(kInitialize, sizeof kInitialize)) return false;
    host.Pause(kTextCommandMs);

    // More than the buffer holds is not read at all, as if nothing had come.
    const int received = std::max(0, link.ReadRaw(answer, sizeof answer));
    if (restarts) host.DropLink();
    if (received < kTextAnswerMinimum) {
        host.NumberedFailure(LinkResult(received), "Connection Failed !", MsgIcon::Warning);
        return false;
    }
    if (!ContainsInitialStart(answer, static_cast<size_t>(received))) {
        host.Box("Connection Failed !", "Error", MsgIcon::Warning);
        return false;
    }
    return true;
}

}  // namespace

void SayNotInitializable(op::Host& host) {
    // These families have no initialize command; say so instead of doing nothing.
    host.Box("This device type cannot be initialized from here.", "Initialize Device", MsgIcon::Warning);
}

InitializeResult RunInitialize(route::Route& route, InitializeHost& host,
                               const InitializeRequest& request) {
    InitializeResult out;
    if (request.form == InitializeForm::NotAvailable) {
        SayNotInitializable(host);
        return out;
    }
    if (request.form == InitializeForm::Text) {
        if (!InitializeByText(route.link(), host, request.restartsOnCommand)) return out;
        out.initialStart = true;
        out.result = LinkResult(rc::OK);
    } else {
        out.result = SendInitializeFrame(route, request.form, request.deviceId);
    }

    if (out.result.Failed()) {
        host.NumberedFailure(out.result, kNoResponse, MsgIcon::Error);
        out.outcome = InitializeOutcome::Failed;
    } else {
        host.Status("Initialize Device Finish.");
        out.outcome = InitializeOutcome::Finished;
    }
    return out;
}
