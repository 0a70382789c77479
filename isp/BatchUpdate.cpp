#include "isp/BatchUpdate.h"

#include "link/ResultCodes.h"

QString BatchResultName(BatchResult result) {
    switch (result) {
        case BatchResult::Ok: return "OK";
        case BatchResult::Failed: return "FAILED";
        case BatchResult::Skipped: return "SKIPPED";
        case BatchResult::NotTried: return "NOT-TRIED";
    }
    return {};
}

bool TransientLinkFailure(int linkCode) {
    switch (linkCode) {
        case rc::ReplyTimeout:
        case rc::ConnectTimeout:
        case rc::ConnectRefused:
        case rc::ConnectError:
        case rc::OpenFailed:
            return true;
        default: return !LinkLossReason(linkCode).isEmpty();
    }
}

bool WorthAnotherAttempt(const DeviceUpdateOutcome& outcome, bool reached) {
    if (outcome.updated || outcome.skipped || outcome.imageTaken) return false;
    if (!reached || !outcome.linkLost.isEmpty()) return true;
    return outcome.linkResult && TransientLinkFailure(*outcome.linkResult);
}

namespace {

// One attempt's outcome, and whether another may go through.
struct AttemptOutcome {
    DeviceUpdateOutcome outcome;
    bool worthAnother = false;
};

BatchResult ResultOf(const DeviceUpdateOutcome& outcome) {
    if (outcome.skipped) return BatchResult::Skipped;
    return outcome.updated ? BatchResult::Ok : BatchResult::Failed;
}

// One attempt at one device: connected first when the link is down.
AttemptOutcome Attempt(uint32_t id, BatchHost& host) {
    host.BeginDevice(id);
    // A failed update may have left the link closed; it is connected again.
    if (!host.LinkConnected()) host.Connect();
    const bool reached = host.LinkConnected();
    AttemptOutcome a{reached ? host.UpdateDevice(id) : host.DeviceNotReached(id)};
    a.worthAnother = WorthAnotherAttempt(a.outcome, reached);
    // Nothing more goes over a dead link: it is closed, and connected again before
    // the next attempt or device.
    if (!a.outcome.updated && !a.outcome.skipped && !a.outcome.linkLost.isEmpty() && host.LinkConnected())
        host.Disconnect();
    return a;
}

}  // namespace

BatchSummary RunBatchUpdate(const std::vector<uint32_t>& ids, BatchHost& host, BatchOptions options) {
    BatchSummary summary;
    summary.total = ids.size();
    size_t failures = 0;
    size_t next = 0;
    for (; next < ids.size(); ++next) {
        const uint32_t id = ids[next];
        if (host.StopRequested()) break;
        if (options.maxFailures > 0 && failures >= static_cast<size_t>(options.maxFailures)) {
            summary.failureLimitReached = true;
            host.FailureLimitReached(failures);
            break;
        }
        // Every device gets the image that was checked.
        if (!host.ImageUnchanged()) {
            host.ImageChanged();
            break;
        }
        AttemptOutcome a = Attempt(id, host);
        for (int attempt = 2; attempt <= options.retries + 1; ++attempt) {
            if (!a.worthAnother || host.StopRequested()) break;
            if (!host.ImageUnchanged()) break;  // said before the next device
            host.Retrying(id, attempt, a.outcome.said);
            // The link is made afresh: whatever the failed attempt left on it goes.
            if (host.LinkConnected()) host.Disconnect();
            ++summary.retries;
            a = Attempt(id, host);
        }
        const DeviceUpdateOutcome& outcome = a.outcome;
        BatchDeviceResult result{id, ResultOf(outcome), outcome.said, outcome.versionBefore, outcome.versionAfter,
                                 outcome.verdict};
        if (result.result == BatchResult::Failed && !outcome.linkLost.isEmpty())
            result.said += " (link lost: " + outcome.linkLost + ")";
        if (result.Succeeded()) ++summary.succeeded;
        else ++failures;
        if (result.result == BatchResult::Skipped) ++summary.skipped;
        ++summary.done;
        host.DeviceDone(result);
    }
    for (; next < ids.size(); ++next) {
        BatchDeviceResult notTried;  // NOT-TRIED, nothing said
        notTried.id = ids[next];
        host.DeviceDone(notTried);
    }
    return summary;
}
