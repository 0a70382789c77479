#pragma once
// The firmware update as one operation, from the question what the device runs to
// the verdict on what it runs afterwards:
//
//   1. the verification before: the device is asked who it is and what it runs
//      (or what Read Version showed for it on this route is taken); a device that
//      already runs the expected version gets nothing more;
//   2. the procedure: the command upload over the route, the loader-based update
//      over the loader's own line (serial or TCP) with its hand-over to the command
//      upload or the network update, or the network update over a datagram channel;
//   3. Initialize, when it was asked for and the image went through (the device's
//      data is erased only after the technician's Yes);
//   4. the verification after: the restarting device is awaited and judged.
//
// The request is a plain value, taken once when the update starts: nothing typed
// meanwhile redirects it. The outcome says how it ended. What belongs to the
// surroundings (the boxes, the progress, the link given up and taken back, the
// question asked on the window's or the console's route) comes through
// FirmwareUpdateHost; the operation reads no control.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "isp/CommandUpload.h"
#include "isp/DatagramChannel.h"
#include "isp/LoaderUpdate.h"
#include "isp/MarkBlock.h"
#include "isp/NetworkTransfer.h"
#include "isp/UpdateRoute.h"
#include "isp/UpdateVerification.h"
#include "maint/InitializeDevice.h"

namespace route {
class Route;
}

struct FirmwareUpdateRequest {
    UpdateRoute procedure = UpdateRoute::CommandUpload;
    // The Device ID the verification asks (nullopt: none is given; the network
    // update needs none).
    std::optional<uint32_t> deviceId;
    // The command upload, and what a loader-based update hands over to on a link.
    CommandUploadRequest upload;
    // The network update, and what a TCP loader of 2016 or later hands over to.
    NetworkTransferRequest network;
    // The loader-based update's run.
    LoaderUpdateRequest loader;
    // After a TCP loader: the link mode and the converter decide, with the loader's
    // year, whether the image goes by commands or by the network update.
    bool tcpMode = false;
    bool converter = false;
    // Initialize after an update whose image went through (asked first).
    bool initializeAfter = false;
    InitializeRequest initialize;
    // The verification, and what Read Version showed of this device on this route.
    VerifySettings verify;
    std::optional<DeviceIdentity> known;
    // `known` is the answer to the question before, asked already (nullopt: no
    // answer came): the device is not asked again.
    bool askedBefore = false;
};

// What runs on from one update to the next on one link (never to another link).
struct FirmwareLinkState {
    LoaderLinkState loader;
    // The information item of the last image with a mark block (or the device's
    // own, read for the mark check passed): the start step of an image without a
    // mark block carries it on.
    uint8_t infoItem[kFileInfoItemSize] = {};
    uint8_t infoLength = 0;
};

struct FirmwareUpdateOutcome {
    enum class Result {
        Skipped,     // the device already ran the expected version: only the question went out
        NotStarted,  // it ended before the device took anything (its box shown)
        Failed,      // the image did not go through
        Succeeded,   // the image went through (the verdict may still fail the update)
    } result = Result::NotStarted;
    bool imageSent = false;   // bytes of the image (or the loader) reached the device
    QString status;           // the last status text
    QString lastBox;          // the last box shown ("" none)
    // The verification from before the first byte to the verdict: what the device
    // ran before and after, and what the result lines and the record show of it.
    UpdateVerification verification;
    QString verdictLine;      // "<device> <before> -> <after>: <verdict>", "" without a verdict
    std::optional<InitializeResult> initialize;  // the Initialize that ran
    bool initializeDeclined = false;             // No to the question
    int64_t durationMs = 0;
    bool byCommands = false;  // the command upload ran (also after a loader)
    // The loader run, when one ran.
    LoaderOutcome loader;
    // The command upload's name and name record (a named upload files the image
    // under it; the next one is built from it).
    QByteArray uploadName;
    std::vector<uint8_t> nameRecord;
    Verdict verdict() const { return verification.verdict(); }
    // The image went through, or the device already ran the expected version.
    bool WentThrough() const { return result == Result::Succeeded || result == Result::Skipped; }
    // Went through and no verdict fails it.
    bool Passed() const {
        return WentThrough() && !VerdictFails(verdict());
    }
};

class FirmwareUpdateHost : public CommandUploadHost, public NetworkTransferHost, public InitializeHost {
public:
    // Both the command upload and Initialize may give the link up.
    void DropLink() override {}
    // The command upload's or the network update's progress becomes visible.
    void BeginProgress() override {}

    // -- The verification's questions: one quiet question who the device is and what
    // it runs (nullopt: nobody answered). Before the update, on the update's route:
    virtual std::optional<DeviceIdentity> AskIdentity() { return std::nullopt; }
    // After it: whether the device can be asked at all (a connection opened for the
    // wait where the update closed its own); false: the verdict is OFF.
    virtual bool BeginAskingAfter() { return true; }
    // While it restarts (a dropped TCP connection is made again first).
    virtual std::optional<DeviceIdentity> AskRestarted() { return AskIdentity(); }
    // The pause between two of those questions.
    virtual void RestartPause(int ms) { Pause(ms); }
    virtual void EndAskingAfter() {}

    // -- The loader-based update: its own progress (the loader's blocks).
    virtual void LoaderProgress(int percent) { Progress(percent); }
    // The link lets go of the device and the loader's
    // line takes it over. nullptr: no run (the reason said already).
    virtual std::unique_ptr<LoaderLine> TakeLoaderLine(bool /*tcp*/) { return nullptr; }
    // After the run: the link connected again for the command upload. False: it
    // could not be (said already).
    virtual bool RelinkAfterLoader(bool /*tcp*/) { return false; }
    // A run that touched nothing of the device's, or stopped: the link stays let go.
    virtual void LoaderLetGo() {}
    // The image the device takes after its loader, cut and checked now that the
    // loader waits for it: for the command upload, or for the network update.
    // False when the update ends there (said already).
    virtual bool HandOverImage(CommandUploadRequest& /*upload*/) { return true; }
    virtual bool HandOverImage(NetworkTransferRequest& /*network*/) { return true; }

    // -- The network update: the channel the device takes its image on (nullptr:
    // none, said already). The device takes it only with no command link open.
    virtual DatagramChannel* UpdateChannel() { return nullptr; }
    virtual void LeaveCommandLink() {}
    virtual void AfterNetworkTransfer() {}

    // -- After a command upload, good or not: the link back at the user's rate.
    virtual void AfterUpload(bool /*succeeded*/) {}

    // -- Initialize: the question before the device's data is erased (No keeps the
    // data: the update stands, declining is no failure of it).
    virtual MsgResult AskInitialize() {
        MessageBoxRequest question{kInitializeQuestion, "WARNING", MsgIcon::Question, MsgButtons::OkCancel};
        question.declineIsFailure = false;
        return ShowMessage(question);
    }
    // The route made ready for it (a unit's connection opened), and
    // released after. False: not reachable (said already).
    virtual bool BeginInitialize() { return true; }
    virtual void EndInitialize(const InitializeResult&) {}
};

// Runs one whole update of the device the request names over `route` (whose link
// the command upload and Initialize use). `state` carries the loader's sequence
// byte from one update on this link to the next.
FirmwareUpdateOutcome RunFirmwareUpdate(route::Route& route, const FirmwareUpdateRequest& request,
                                        FirmwareLinkState& state, FirmwareUpdateHost& host);
