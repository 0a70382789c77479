#include "isp/FirmwareUpdate.h"

#include <chrono>

#include "isp/LoaderFiles.h"
#include "isp/UploadTiming.h"
#include "platform/Interruption.h"

namespace {

const char* const kVerifyCaption = "Verify after update";
const char* const kUploadOk = "ROM Updata OK.";
const char* const kWaitingForDevice = "Waiting for the device to answer ...";

// The host as the update sees it: everything goes on to the caller's host, and the
// last status text, the last box and whether image bytes went out are kept for the
// outcome.
class ObservedHost : public FirmwareUpdateHost {
public:
    explicit ObservedHost(FirmwareUpdateHost& inner) : inner_(inner) {}

    QString status, lastBox;
    bool blocksBegan = false;

    MsgResult Box(const QString& text, const QString& caption, MsgIcon icon, MsgButtons buttons) override {
        lastBox = text;
        return inner_.Box(text, caption, icon, buttons);
    }
    void NumberedFailure(Result result, const QString& text, MsgIcon icon) override {
        lastBox = text;
        inner_.NumberedFailure(result, text, icon);
    }
    void Status(const QString& text) override {
        status = text;
        inner_.Status(text);
    }
    void Progress(int percent) override { inner_.Progress(percent); }
    void Pause(int ms) override { inner_.Pause(ms); }
    void Idle() override { inner_.Idle(); }
    bool StopRequested() const override { return inner_.StopRequested(); }

    bool DeviceInLoader() override { return inner_.DeviceInLoader(); }
    void Reconnect() override { inner_.Reconnect(); }
    bool TakeUploadRate() override { return inner_.TakeUploadRate(); }
    void DropLink() override { inner_.DropLink(); }
    void SizeFallback(int model) override { inner_.SizeFallback(model); }
    void BeginProgress() override { inner_.BeginProgress(); }
    void BlocksBegin() override {
        blocksBegan = true;
        inner_.BlocksBegin();
    }
    void LinkState(const QString& text) override { inner_.LinkState(text); }

    std::optional<DeviceIdentity> AskIdentity() override { return inner_.AskIdentity(); }
    bool BeginAskingAfter() override { return inner_.BeginAskingAfter(); }
    std::optional<DeviceIdentity> AskRestarted() override { return inner_.AskRestarted(); }
    void EndAskingAfter() override { inner_.EndAskingAfter(); }
    std::unique_ptr<LoaderLine> TakeLoaderLine(bool tcp) override { return inner_.TakeLoaderLine(tcp); }
    bool RelinkAfterLoader(bool tcp) override { return inner_.RelinkAfterLoader(tcp); }
    void LoaderLetGo() override { inner_.LoaderLetGo(); }
    DatagramChannel* UpdateChannel() override { return inner_.UpdateChannel(); }
    void LeaveCommandLink() override { inner_.LeaveCommandLink(); }
    void AfterNetworkTransfer() override { inner_.AfterNetworkTransfer(); }
    void AfterUpload(bool succeeded) override { inner_.AfterUpload(succeeded); }
    MsgResult AskInitialize() override {
        const MsgResult answer = inner_.AskInitialize();
        lastBox = kInitializeQuestion;
        return answer;
    }
    bool BeginInitialize() override { return inner_.BeginInitialize(); }
    void EndInitialize(const InitializeResult& result) override { inner_.EndInitialize(result); }

private:
    FirmwareUpdateHost& inner_;
};

using Result = FirmwareUpdateOutcome::Result;

class Update {
public:
    Update(route::Route& route, const FirmwareUpdateRequest& request, FirmwareLinkState& state,
           FirmwareUpdateHost& host)
        : route_(route), request_(request), state_(state), host_(host), verification_(request.verify) {}

    FirmwareUpdateOutcome Run() {
        const auto start = std::chrono::steady_clock::now();
        if (verification_.Begin(request_.known, [this] { return host_.AskIdentity(); })) {
            // Already at the expected version: nothing but the question was sent.
            outcome_.result = Result::Skipped;
            outcome_.verdictLine = verification_.StatusLine();
            host_.Status(outcome_.verdictLine);
        } else {
            RunProcedure();
            if (byCommands_ && outcome_.result == Result::Succeeded && request_.initializeAfter) Initialize();
            VerifyAfter();
        }
        outcome_.verdict = verification_.verdict();
        outcome_.before = verification_.before();
        outcome_.after = verification_.after();
        outcome_.imageSent = outcome_.imageSent || host_.blocksBegan;
        outcome_.status = host_.status;
        outcome_.lastBox = host_.lastBox;
        outcome_.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start).count();
        return outcome_;
    }

private:
    void RunProcedure() {
        switch (request_.procedure) {
        case UpdateRoute::CommandUpload: ByCommands(); return;
        case UpdateRoute::NetworkUpdate: OverTheNetwork(); return;
        case UpdateRoute::LoaderSerial: ThroughTheLoader(false); return;
        case UpdateRoute::LoaderTcp: ThroughTheLoader(true); return;
        }
    }

    void ByCommands() {
        byCommands_ = true;
        CommandUploadRequest upload = request_.upload;
        upload.uploadName = state_.uploadName;
        CommandUpload run(route_, host_, std::move(upload));
        const CommandUpload::Outcome end = run.Run();
        state_.uploadName = run.UploadName();
        outcome_.nameRecord = run.NameRecord();
        outcome_.fallbackFamily = run.FallbackFamily();
        // The start step failed or the link went after it: nothing is given back.
        if (end == CommandUpload::Outcome::NotStarted) return;
        outcome_.result = end == CommandUpload::Outcome::Succeeded ? Result::Succeeded : Result::Failed;
        host_.AfterUpload(outcome_.result == Result::Succeeded);
    }

    void OverTheNetwork() {
        DatagramChannel* channel = host_.UpdateChannel();
        if (!channel) return;
        // The device takes its image on its update port only with no command link open.
        host_.LeaveCommandLink();
        using End = NetworkTransfer::Outcome;
        const End end = NetworkTransfer(*channel, host_, request_.network).Run();
        // The device took the size and prepared its flash, or a stop came during the blocks.
        if (end == End::BlockFailed || end == End::EndFailed || end == End::Stopped) outcome_.imageSent = true;
        if (end == End::Succeeded)
            outcome_.result = Result::Succeeded;
        else if (outcome_.imageSent || end == End::HeaderFailed)
            outcome_.result = Result::Failed;
        host_.AfterNetworkTransfer();
    }

    void ThroughTheLoader(bool tcp) {
        std::unique_ptr<LoaderLine> line = host_.TakeLoaderLine(tcp);
        if (!line) return;
        const LoaderOutcome run = RunLoaderUpdate(*line, request_.loader, state_.loader, host_);
        line.reset();
        if (run.bytesSent) outcome_.imageSent = true;
        if (run.end == LoaderOutcome::End::Stopped || (tcp && !run.loaderOpened)) {
            // Nothing of the device's was touched, or the run stopped: no hand-over.
            host_.LoaderLetGo();
            if (run.bytesSent) outcome_.result = Result::Failed;
            return;
        }
        if (tcp && HandOverToNetworkUpdate(request_.tcpMode, request_.converter, FileChangeYear(run.loaderPath))) {
            OverTheNetwork();
            return;
        }
        // The device's loader (or its boot loader) takes the image by commands.
        if (host_.RelinkAfterLoader(tcp))
            ByCommands();
        else if (run.bytesSent)
            outcome_.result = Result::Failed;
    }

    void Initialize() {
        host_.Status(kUploadOk);
        // The new firmware starts before it takes a command.
        host_.Pause(upload_timing::kBeforeInitializeMs);
        if (request_.initialize.form == InitializeForm::NotAvailable) {
            SayNotInitializable(host_);
            return;
        }
        if (host_.AskInitialize() != MsgResult::Ok) {
            outcome_.initializeDeclined = true;
            return;
        }
        host_.Status(QString());
        if (!host_.BeginInitialize()) return;
        outcome_.initialize = RunInitialize(route_, host_, request_.initialize);
        host_.EndInitialize(*outcome_.initialize);
    }

    void VerifyAfter() {
        if (outcome_.result != Result::Succeeded) return;
        const bool asks = verification_.AsksAfter();
        if (asks && !host_.BeginAskingAfter()) {
            verification_.NotAskable();
            return;
        }
        if (asks) host_.Status(kWaitingForDevice);
        verification_.Finish([this] { return host_.AskRestarted(); }, host_);
        if (asks) host_.EndAskingAfter();
        if (verification_.verdict() == Verdict::Off) return;
        outcome_.verdictLine = verification_.StatusLine();
        host_.Status(outcome_.verdictLine);
        // A stop ended the wait: the technician knows why there was no answer.
        if (VerdictFails(verification_.verdict()) && !interruption::Requested() && !host_.StopRequested())
            host_.Box(verification_.Advice(), kVerifyCaption, MsgIcon::Warning, MsgButtons::Ok);
    }

    route::Route& route_;
    const FirmwareUpdateRequest& request_;
    FirmwareLinkState& state_;
    ObservedHost host_;
    UpdateVerification verification_;
    FirmwareUpdateOutcome outcome_;
    bool byCommands_ = false;
};

}  // namespace

FirmwareUpdateOutcome RunFirmwareUpdate(route::Route& route, const FirmwareUpdateRequest& request,
                                        FirmwareLinkState& state, FirmwareUpdateHost& host) {
    return Update(route, request, state, host).Run();
}
