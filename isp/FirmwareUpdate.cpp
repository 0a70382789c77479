/*
 * Runs one firmware update from the first identity question to the final verdict. A device already
 * at the expected version is skipped; otherwise the image goes by commands, over the network, or
 * through a loader that then hands over to one of these two. After a success comes the optional
 * initialization of a command upload, then the verification. The steps share one outcome record,
 * which each fills in as it goes, and one host wrapper, which notes what the technician was shown.
 */
#include "isp/FirmwareUpdate.h"

#include <chrono>
#include <functional>
#include <utility>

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

    // Both keep only the latest text: a later status or box replaces an earlier one, and a box's
    // caption is not kept.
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
    void RestartPause(int ms) override { inner_.RestartPause(ms); }
    void LoaderProgress(int percent) override { inner_.LoaderProgress(percent); }
    void EndAskingAfter() override { inner_.EndAskingAfter(); }
    std::unique_ptr<LoaderLine> TakeLoaderLine(bool tcp) override { return inner_.TakeLoaderLine(tcp); }
    bool RelinkAfterLoader(bool tcp) override { return inner_.RelinkAfterLoader(tcp); }
    void LoaderLetGo() override { inner_.LoaderLetGo(); }
    bool HandOverImage(CommandUploadRequest& upload) override { return inner_.HandOverImage(upload); }
    bool HandOverImage(NetworkTransferRequest& network) override { return inner_.HandOverImage(network); }
    DatagramChannel* UpdateChannel() override { return inner_.UpdateChannel(); }
    void LeaveCommandLink() override { inner_.LeaveCommandLink(); }
    void AfterNetworkTransfer() override { inner_.AfterNetworkTransfer(); }
    void AfterUpload(bool succeeded) override { inner_.AfterUpload(succeeded); }
    MsgResult AskInitialize() override {
        const MsgResult answer = inner_.AskInitialize();
        // This question does not pass through Box here, so its text is noted by hand once the
        // answer is in.
        lastBox = kInitializeQuestion;
        return answer;
    }
    bool BeginInitialize() override { return inner_.BeginInitialize(); }
    void EndInitialize(const InitializeResult& result) override { inner_.EndInitialize(result); }

private:
    FirmwareUpdateHost& inner_;
};

// What a part of the update (the loader run, the wait for the restarting device)
// sees of the update's host: all of it, with its own progress or pause.
class StageHost : public op::Host {
public:
    // The callbacks capture the running Update, so a StageHost must not outlive the call it is
    // built for.
    StageHost(FirmwareUpdateHost& host, std::function<void(int)> progress, std::function<void(int)> pause)
        : host_(host), progress_(std::move(progress)), pause_(std::move(pause)) {}
    MsgResult Box(const QString& text, const QString& caption, MsgIcon icon, MsgButtons buttons) override {
        return host_.Box(text, caption, icon, buttons);
    }
    void NumberedFailure(Result result, const QString& text, MsgIcon icon) override {
        host_.NumberedFailure(result, text, icon);
    }
    void Status(const QString& text) override { host_.Status(text); }
    void Progress(int percent) override { progress_(percent); }
    void Pause(int ms) override { pause_(ms); }
    void Idle() override { host_.Idle(); }
    bool StopRequested() const override { return host_.StopRequested(); }

private:
    FirmwareUpdateHost& host_;
    std::function<void(int)> progress_, pause_;
};

using Result = FirmwareUpdateOutcome::Result;

// Carries out a single update; the route, the request and the link state are held by reference and
// must outlive it. From the alias above on, Result means the outcome's enum, so the host classes
// have to stay above it: their NumberedFailure takes the link's Result.
class Update {
public:
    Update(route::Route& route, const FirmwareUpdateRequest& request, FirmwareLinkState& state,
           FirmwareUpdateHost& host)
        : route_(route), request_(request), state_(state), host_(host), verification_(request.verify) {}

    FirmwareUpdateOutcome Run() {
        // The duration covers everything up to the outcome, including the identity questions and
        // the time a box waits for its answer. The steady clock keeps it right when the system
        // time is changed meanwhile.
        const auto start = std::chrono::steady_clock::now();
        const UpdateVerification::Reader ask = [this]() -> std::optional<DeviceIdentity> {
            // When the caller has already put the question, it is not sent a second time; the
            // answer then counts as missing.
            if (request_.askedBefore) return std::nullopt;
            return host_.AskIdentity();
        };
        if (verification_.Begin(request_.known, ask)) {
            // Already at the expected version: nothing but the question was sent.
            outcome_.result = Result::Skipped;
            outcome_.verdictLine = verification_.StatusLine();
            host_.Status(outcome_.verdictLine);
        } else {
            RunProcedure();
            // byCommands is also set when a loader run ended in a command upload, so
            // initialization follows there too. It comes before the verification and does not
            // change the result: an upload whose initialization is declined or fails stays
            // Succeeded.
            if (outcome_.byCommands && outcome_.result == Result::Succeeded && request_.initializeAfter) Initialize();
            VerifyAfter();
        }
        outcome_.verification = verification_;
        // A command upload reports its image bytes only through BlocksBegin, so that flag is
        // merged in here; the "or" keeps what a loader run or a network transfer has recorded
        // already.
        outcome_.imageSent = outcome_.imageSent || host_.blocksBegan;
        // Copied last, because the initialization and the verification may still change the status
        // and show boxes.
        outcome_.status = host_.status;
        outcome_.lastBox = host_.lastBox;
        outcome_.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start).count();
        return outcome_;
    }

private:
    void RunProcedure() {
        switch (request_.procedure) {
        case UpdateRoute::CommandUpload: ByCommands(request_.upload); return;
        case UpdateRoute::NetworkUpdate: OverTheNetwork(request_.network); return;
        case UpdateRoute::LoaderSerial: ThroughTheLoader(false); return;
        case UpdateRoute::LoaderTcp: ThroughTheLoader(true); return;
        }
    }

    // Reached directly or after a loader run. In the second case the result may already be Failed,
    // and it stays so if the start step does not go through.
    void ByCommands(const CommandUploadRequest& upload) {
        outcome_.byCommands = true;
        CommandUpload run(route_, host_, upload);
        const CommandUpload::Outcome end = run.Run();
        // Taken over whatever the end was: when the size step was never reached, this is still the
        // name from the request and the record is empty.
        outcome_.uploadName = run.UploadName();
        outcome_.nameRecord = run.NameRecord();
        // The start step failed or the link went after it: nothing is given back.
        if (end == CommandUpload::Outcome::NotStarted) return;
        outcome_.result = end == CommandUpload::Outcome::Succeeded ? Result::Succeeded : Result::Failed;
        host_.AfterUpload(outcome_.result == Result::Succeeded);
    }

    void OverTheNetwork(const NetworkTransferRequest& network) {
        DatagramChannel* channel = host_.UpdateChannel();
        // Without a channel nothing is sent and the result stays as it was, which is Failed after
        // a loader run that sent bytes.
        if (!channel) return;
        // The device takes its image on its update port only with no command link open.
        host_.LeaveCommandLink();
        using End = NetworkTransfer::Outcome;
        const End end = NetworkTransfer(*channel, host_, network).Run();
        // The device took the size and prepared its flash, or a stop came during the blocks.
        if (end == End::BlockFailed || end == End::EndFailed || end == End::Stopped) outcome_.imageSent = true;
        // imageSent may come from an earlier loader run, so a transfer that ends before its first
        // block counts as Failed then. Without such a run, an end not named here leaves the result
        // untouched.
        if (end == End::Succeeded)
            outcome_.result = Result::Succeeded;
        else if (outcome_.imageSent || end == End::HeaderFailed)
            outcome_.result = Result::Failed;
        // Called for every end of the transfer, since the command link was left before it.
        host_.AfterNetworkTransfer();
    }

    // Runs the loader on a line of its own, then passes the image on by the network or by
    // commands. The line is owned here and is closed and destroyed before the host relinks.
    void ThroughTheLoader(bool tcp) {
        std::unique_ptr<LoaderLine> line = host_.TakeLoaderLine(tcp);
        if (!line) {
            host_.LoaderLetGo();
            return;
        }
        StageHost stage(host_, [this](int percent) { host_.LoaderProgress(percent); },
                        [this](int ms) { host_.Pause(ms); });
        const LoaderOutcome run = RunLoaderUpdate(*line, request_.loader, state_.loader, stage);
        outcome_.loader = run;
        // The link takes the port or the address back from here on.
        line->Close();
        line.reset();
        if (run.bytesSent) outcome_.imageSent = true;
        // Only TCP gives up when the loader did not open; a serial run goes on to the command
        // upload below.
        if (run.end == LoaderOutcome::End::Stopped || (tcp && !run.loaderOpened)) {
            // Nothing of the device's was touched, or the run stopped: no hand-over.
            host_.LoaderLetGo();
            if (run.bytesSent) outcome_.result = Result::Failed;
            return;
        }
        // Loader bytes reached the device: an update that ends before its image went
        // through has failed.
        if (run.bytesSent) outcome_.result = Result::Failed;
        if (tcp && HandOverToNetworkUpdate(request_.tcpMode, request_.converter, FileChangeYear(run.loaderPath))) {
            // The request is constant, so the host gets a copy that it may change before the
            // transfer uses it.
            NetworkTransferRequest network = request_.network;
            if (host_.HandOverImage(network)) OverTheNetwork(network);
            return;
        }
        // The device's loader (or its boot loader) takes the image by commands.
        CommandUploadRequest upload = request_.upload;
        // The order matters: the link is taken back first, then the image is handed over, and a
        // false from either ends the update without an upload.
        if (host_.RelinkAfterLoader(tcp) && host_.HandOverImage(upload)) ByCommands(upload);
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
        // Clears the upload's success text, so the outcome's status is empty unless a later step
        // sets a new one.
        host_.Status(QString());
        // A false ends the step with outcome_.initialize still unset, and EndInitialize is called
        // only after a run that really took place.
        if (!host_.BeginInitialize()) return;
        outcome_.initialize = RunInitialize(route_, host_, request_.initialize);
        host_.EndInitialize(*outcome_.initialize);
    }

    void VerifyAfter() {
        // Only a successful update is verified; after any other result the device is not asked
        // again.
        if (outcome_.result != Result::Succeeded) return;
        const bool asks = verification_.AsksAfter();
        // When the asking cannot begin, the verification is told so and the method ends without a
        // verdict line or a box; EndAskingAfter is not called either.
        if (asks && !host_.BeginAskingAfter()) {
            verification_.NotAskable();
            return;
        }
        if (asks) host_.Status(kWaitingForDevice);
        // The wait pauses through RestartPause instead of Pause, so the host can treat the time of
        // the restart differently.
        StageHost wait(host_, [this](int percent) { host_.Progress(percent); },
                       [this](int ms) { host_.RestartPause(ms); });
        // Finish runs even when no question is due; only an asking run is enclosed by
        // BeginAskingAfter and EndAskingAfter.
        verification_.Finish([this] { return host_.AskRestarted(); }, wait);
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
    // The wrapper, not the caller's host: a text sent to the caller's host directly would be
    // missing from the outcome.
    ObservedHost host_;
    UpdateVerification verification_;
    FirmwareUpdateOutcome outcome_;
};

}  // namespace

FirmwareUpdateOutcome RunFirmwareUpdate(route::Route& route, const FirmwareUpdateRequest& request,
                                        FirmwareLinkState& state, FirmwareUpdateHost& host) {
    // The Update lives only for this call, which returns when the whole procedure, its waits
    // included, is over.
    return Update(route, request, state, host).Run();
}
