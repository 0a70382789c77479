#pragma once
// The verdict that ends an update. The devices cannot read their flash back, but
// they can be asked who they are and what they run: after the update the device is
// asked again, about every 250 ms, until it gives an answer that can be judged or
// the time is up, and what it says is compared with what it said before.
//
//   OK            it answers as the same device, with a version
//   UNCHANGED     it runs the same version as before (a reflash of the same version
//                 is legitimate: reported, no failure)
//   NO-ANSWER     it did not answer within the limit
//   WRONG-DEVICE  another device name or type answers at that address
//   MISMATCH      an expected version was given and the device runs another one
//   SKIPPED       it already ran the expected version: nothing was sent
//   OFF           verification was not asked for
//   STOPPED       the wait was stopped (Ctrl-C, Stop) before the device was judged:
//                 what it runs is not known, which is no failure of the device
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "ident/BusProbe.h"
#include "route/OperationHost.h"

enum class Verdict { Ok, Unchanged, NoAnswer, WrongDevice, Mismatch, Skipped, Off, Stopped };

// "OK", "UNCHANGED", "NO-ANSWER", "WRONG-DEVICE", "MISMATCH", "SKIPPED", "OFF", "STOPPED".
QString VerdictName(Verdict verdict);
// NO-ANSWER, WRONG-DEVICE and MISMATCH fail the update.
bool VerdictFails(Verdict verdict);

// Who a device said it is, as the window's DEVICE and F/W VER fields show it.
struct DeviceIdentity {
    QString device;
    QString version;
    uint8_t type = 0;
    // The kind of answer it came from: the device-information answer (the device's
    // own name, no type byte) or the basic answer (named from the catalogue by its
    // type byte). New firmware may answer with the other kind than the old one did.
    bool information = false;
};

// What a technician asks of the verification.
struct VerifySettings {
    bool verify = true;         // "Verify after update"
    QString expectedVersion;    // "Expected version": skip a device that runs it, and judge by it
    bool force = false;         // update even a device that already runs the expected version
    int timeoutMs = 10000;      // how long a restarting device may stay silent
};

// Whether `version` is the expected one: the whole version, or the version up to
// a blank, so "V 1.05" matches "V 1.05" and "V 1.05 b01", never "V 1.050"; "V 1.0"
// matches neither. An empty expectation matches nothing.
bool VersionMatches(const QString& version, const QString& expected);

// The verdict from what the device said before and after (nullopt: no answer;
// before unknown: judged by the expected version alone). Identities are compared
// only between two answers of the same kind: when new firmware answers with the
// other kind, the device answering at the address with a version is the same one.
Verdict JudgeUpdate(const std::optional<DeviceIdentity>& before, const std::optional<DeviceIdentity>& after,
                    const QString& expectedVersion);

// The identity in a probe's answer: nullopt when nobody answered, or the answer
// named no version.
std::optional<DeviceIdentity> IdentityOf(const bus::ProbeOutcome& probed);

// How often a restarting device is asked: each question starts this long after
// the one before, or as soon as that one has ended when it took longer (a question
// through a controller waits as long as the controller needs).
inline constexpr int kAskEveryMs = 250;

// What the wait for a restarting device gave.
struct AwaitOutcome {
    std::optional<DeviceIdentity> answer;  // the answer to judge (nullopt: none)
    bool stopped = false;                  // a stop ended the wait first
};

// Asks `read` about every kAskEveryMs until it gives an answer that can be judged
// or `timeoutMs` have passed since the first question (a stop ends it at once).
// A device may answer once more before it restarts, so an answer with the version
// it ran before (`before`) is taken only once it has been silent since the update,
// or when it is still the answer at the end of the wait; another version is taken
// at once. With nothing known from before, an answer with the expected version is
// taken at once. The host's pauses keep the window live in between.
AwaitOutcome AwaitRestartedDevice(const std::function<std::optional<DeviceIdentity>()>& read, op::Host& host,
                                  int timeoutMs, const std::optional<DeviceIdentity>& before,
                                  const QString& expectedVersion);

// One quiet Read Version of `id` over `asker`, with Read Version's requests: who
// answered (nullopt when nobody did, or when the answer named no version). No box
// is shown for silence: the wait decides.
std::optional<DeviceIdentity> AskIdentity(ident::VersionAsker& asker, const bus::ProbePlan& plan, uint32_t id);

// One update's verification, from before the first byte to the verdict. The reader
// asks the device once, quietly (no box for silence), on the update's route.
class UpdateVerification {
public:
    using Reader = std::function<std::optional<DeviceIdentity>()>;

    UpdateVerification() = default;
    explicit UpdateVerification(VerifySettings settings) : settings_(std::move(settings)) {}

    // Before the update: what the device runs, from `known` (what Read Version showed
    // for this device on this route) or else asked. True when the update is to be
    // skipped: the device already runs the expected version and no force was given.
    bool Begin(const std::optional<DeviceIdentity>& known, const Reader& read);
    // Whether Finish will ask the device: verification is on and there is something
    // to judge by (what it ran before, or an expected version).
    bool AsksAfter() const;
    // After an update that went through (and its Initialize): the device is awaited
    // and judged. Without verification, or with neither a version from before nor
    // an expected version (the family answers in text, nothing answered), the
    // verdict is OFF and nothing is asked. A device that was silent before is still
    // asked and judged when an expected version was given: that is the re-run
    // after an interrupted update.
    void Finish(const Reader& read, op::Host& host);
    // After an update that left no way to ask the device (no link to ask on): OFF.
    void NotAskable() { verdict_ = Verdict::Off; }

    bool Started() const { return started_; }
    Verdict verdict() const { return verdict_; }
    const std::optional<DeviceIdentity>& before() const { return before_; }
    const std::optional<DeviceIdentity>& after() const { return after_; }
    const VerifySettings& settings() const { return settings_; }

    // What the result lines and the service record show of it: the verdict's name
    // (empty when the update failed before there was one, or nothing was asked)
    // and the versions as F/W VER shows them (after: only with a verdict).
    struct Shown {
        QString verdict, before, after;
    };
    Shown ShownFor(bool updateWentThrough) const;

    // The status bar's line: "<device> <before> -> <after>: <verdict>".
    QString StatusLine() const;
    // What the technician should do about a failure verdict ("" for the others).
    QString Advice() const;

private:
    VerifySettings settings_;
    bool started_ = false;
    Verdict verdict_ = Verdict::Off;
    std::optional<DeviceIdentity> before_, after_;
};
