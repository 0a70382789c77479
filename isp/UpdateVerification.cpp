#include "isp/UpdateVerification.h"

#include <algorithm>
#include <chrono>

namespace {
// The device is asked about once a second while it restarts.
constexpr int64_t kAskEveryMs = 1000;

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
    }
    return {};
}

bool VerdictFails(Verdict verdict) {
    return verdict == Verdict::NoAnswer || verdict == Verdict::WrongDevice || verdict == Verdict::Mismatch;
}

bool VersionMatches(const QString& version, const QString& expected) {
    const QString want = expected.trimmed();
    return !want.isEmpty() && version.trimmed().startsWith(want);
}

Verdict JudgeUpdate(const DeviceIdentity& before, const std::optional<DeviceIdentity>& after,
                    const QString& expectedVersion) {
    if (!after || after->version.isEmpty()) return Verdict::NoAnswer;
    // A device that named itself before must name itself the same way after; one
    // that told no name (an older firmware's basic answer) is judged by its type.
    const bool sameName = before.device.isEmpty() || after->device == before.device;
    if (!sameName || after->type != before.type) return Verdict::WrongDevice;
    if (!expectedVersion.trimmed().isEmpty() && !VersionMatches(after->version, expectedVersion))
        return Verdict::Mismatch;
    if (!before.version.isEmpty() && after->version == before.version) return Verdict::Unchanged;
    return Verdict::Ok;
}

std::optional<DeviceIdentity> AwaitDevice(const std::function<std::optional<DeviceIdentity>()>& read,
                                          op::Host& host, int timeoutMs) {
    const int64_t start = NowMs();
    for (;;) {
        const int64_t asked = NowMs();
        if (std::optional<DeviceIdentity> answer = read()) return answer;
        const int64_t now = NowMs();
        if (host.StopRequested() || now - start >= timeoutMs) return std::nullopt;
        // The next question a second after the last one, never beyond the limit.
        const int64_t wait = std::min<int64_t>(asked + kAskEveryMs, start + timeoutMs) - now;
        if (wait > 0) host.Pause(static_cast<int>(wait));
    }
}

std::optional<DeviceIdentity> AskIdentity(ident::VersionAsker& asker, const bus::ProbePlan& plan, uint32_t id) {
    return IdentityOf(bus::ProbeDevice(asker, plan, id));
}

std::optional<DeviceIdentity> IdentityOf(const bus::ProbeOutcome& probed) {
    if (!probed.device || probed.device->version.isEmpty()) return std::nullopt;
    return DeviceIdentity{probed.device->device, probed.device->version, probed.device->type};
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

void UpdateVerification::Finish(const Reader& read, op::Host& host) {
    if (!started_ || !settings_.verify || !before_) {
        verdict_ = Verdict::Off;
        return;
    }
    after_ = AwaitDevice(read, host, settings_.timeoutMs);
    verdict_ = JudgeUpdate(*before_, after_, settings_.expectedVersion);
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
    if (verdict_ == Verdict::Off || !before_) return {};
    if (verdict_ == Verdict::Skipped) return Named(*before_) + ": SKIPPED";
    QString after = "no answer";
    if (after_) after = after_->device == before_->device ? after_->version : Named(*after_);
    return Named(*before_) + " -> " + after + ": " + VerdictName(verdict_);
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
