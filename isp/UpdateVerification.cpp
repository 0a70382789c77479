#include "isp/UpdateVerification.h"

#include <algorithm>
#include <chrono>

namespace {
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

QString VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok: return "OK";
        case Verdict::Unchanged: return "UNCHANGED";
        case Verdict::NoAnswer: return "NO-ANSWER";
        case Verdict::WrongDevice: return "WRONG-DEVICE";
        case Verdict::Mismatch: return "MISMATCH";
        case Verdict::Skipped: return "SKIPPED";
        case Verdict::Off: return "OFF";
        case Verdict::Stopped: return "STOPPED";
    }
    return {};
}

bool VerdictFails(Verdict verdict) {
    return verdict == Verdict::NoAnswer || verdict == Verdict::WrongDevice || verdict == Verdict::Mismatch;
}

bool VersionMatches(const QString& version, const QString& expected) {
    const QString want = expected.trimmed();
    const QString have = version.trimmed();
    if (want.isEmpty() || !have.startsWith(want)) return false;
    // The whole version, or the version up to a blank: "V 1.0" is no "V 1.05".
    return have.size() == want.size() || have.at(want.size()) == QLatin1Char(' ');
}

Verdict JudgeUpdate(const std::optional<DeviceIdentity>& before, const std::optional<DeviceIdentity>& after,
                    const QString& expectedVersion) {
    if (!after || after->version.isEmpty()) return Verdict::NoAnswer;
    // Two answers of the same kind name the device the same way: a device that named
    // itself before must name itself the same way after; one that told no name is
    // judged by its type. Answers of two kinds cannot be compared: the basic answer
    // names the device from the catalogue by its type byte, the information answer
    // carries the device's own name and no type byte.
    if (before && before->information == after->information) {
        const bool sameName = before->device.isEmpty() || after->device == before->device;
        if (!sameName || after->type != before->type) return Verdict::WrongDevice;
    }
    if (!expectedVersion.trimmed().isEmpty() && !VersionMatches(after->version, expectedVersion))
        return Verdict::Mismatch;
    if (before && !before->version.isEmpty() && after->version == before->version) return Verdict::Unchanged;
    return Verdict::Ok;
}

namespace {
// Whether an answer in the restart wait is the verdict's at once: one with another
// version than before is the new firmware (or another device); with nothing known
// from before, one with the expected version.
bool TakenAtOnce(const DeviceIdentity& answer, const std::optional<DeviceIdentity>& before, const QString& expected) {
    if (before && !before->version.isEmpty()) return answer.version != before->version;
    return VersionMatches(answer.version, expected);
}
}  // namespace

AwaitOutcome AwaitRestartedDevice(const std::function<std::optional<DeviceIdentity>()>& read, op::Host& host,
                                  int timeoutMs, const std::optional<DeviceIdentity>& before,
                                  const QString& expectedVersion) {
    const int64_t start = NowMs();
    bool silentSeen = false;
    // The last answer, while it is one that waits for the device's silence.
    std::optional<DeviceIdentity> held;
    for (;;) {
        if (host.StopRequested()) return {std::nullopt, true};
        const int64_t asked = NowMs();
        std::optional<DeviceIdentity> answer = read();
        if (host.StopRequested()) return {std::nullopt, true};
        if (answer && (silentSeen || TakenAtOnce(*answer, before, expectedVersion))) return {std::move(answer), false};
        // Silence: the device has begun its restart, so whatever it says next counts.
        silentSeen = silentSeen || !answer;
        held = std::move(answer);
        const int64_t now = NowMs();
        if (now - start >= timeoutMs) return {std::move(held), false};
        const int64_t wait = std::min<int64_t>(asked + kAskEveryMs, start + timeoutMs) - now;
        if (wait > 0) host.Pause(static_cast<int>(wait));
    }
}

std::optional<DeviceIdentity> AskIdentity(ident::VersionAsker& asker, const bus::ProbePlan& plan, uint32_t id) {
    return IdentityOf(bus::ProbeDevice(asker, plan, id));
}

std::optional<DeviceIdentity> IdentityOf(const bus::ProbeOutcome& probed) {
    if (!probed.device || probed.device->version.isEmpty()) return std::nullopt;
    return DeviceIdentity{probed.device->device, probed.device->version, probed.device->type,
                          probed.device->informationAnswer};
}

bool UpdateVerification::Begin(const std::optional<DeviceIdentity>& known, const Reader& read) {
    started_ = true;
    verdict_ = Verdict::Off;
    before_.reset();
    after_.reset();
    const bool expecting = !settings_.expectedVersion.trimmed().isEmpty();
    // Nothing to compare with and nothing to skip: the device is not asked.
    if (!settings_.verify && !expecting) return false;
    before_ = known ? known : read();
    if (expecting && !settings_.force && before_ && VersionMatches(before_->version, settings_.expectedVersion)) {
        verdict_ = Verdict::Skipped;
        after_ = before_;
        return true;
    }
    return false;
}

bool UpdateVerification::AsksAfter() const {
    return started_ && settings_.verify && (before_ || !settings_.expectedVersion.trimmed().isEmpty());
}

void UpdateVerification::Finish(const Reader& read, op::Host& host) {
    if (!AsksAfter()) {
        verdict_ = Verdict::Off;
        return;
    }
    AwaitOutcome waited =
        AwaitRestartedDevice(read, host, settings_.timeoutMs, before_, settings_.expectedVersion);
    after_ = std::move(waited.answer);
    verdict_ = waited.stopped ? Verdict::Stopped : JudgeUpdate(before_, after_, settings_.expectedVersion);
}

UpdateVerification::Shown UpdateVerification::ShownFor(bool updateWentThrough) const {
    Shown s;
    if (!started_) return s;
    if (verdict_ != Verdict::Off || updateWentThrough) s.verdict = VerdictName(verdict_);
    if (before_) s.before = before_->version;
    if (after_ && !s.verdict.isEmpty()) s.after = after_->version;
    return s;
}

namespace {
QString Named(const DeviceIdentity& d) { return d.device.isEmpty() ? d.version : d.device + ' ' + d.version; }
}  // namespace

QString UpdateVerification::StatusLine() const {
    if (verdict_ == Verdict::Off) return {};
    if (verdict_ == Verdict::Skipped && before_) return Named(*before_) + ": SKIPPED";
    QString after = verdict_ == Verdict::Stopped ? "wait stopped" : "no answer";
    if (after_) after = before_ && after_->device == before_->device ? after_->version : Named(*after_);
    // A device silent before the update is named by what it says after it.
    const QString was = before_ ? Named(*before_) : QString("no answer");
    return was + " -> " + after + ": " + VerdictName(verdict_);
}

QString UpdateVerification::Advice() const {
    switch (verdict_) {
        case Verdict::NoAnswer:
            return QString("The device did not answer Read Version within %1 s after the update. Check its power "
                           "and wiring and wait for it to start, then press Read Version. If it still does not "
                           "answer, update it again.")
                .arg(settings_.timeoutMs / 1000.0);
        case Verdict::WrongDevice:
            return "Another device answers at this address after the update (" + (after_ ? Named(*after_) : QString()) +
                   "). Check the Device ID and the routing, then press Read Version.";
        case Verdict::Mismatch:
            return "The device runs " + (after_ ? after_->version : QString()) + ", not the expected " +
                   settings_.expectedVersion.trimmed() + ". Check the image file, then update the device again.";
        default: return {};
    }
}
