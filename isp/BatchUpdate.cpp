#include "isp/BatchUpdate.h"

QString BatchResultName(BatchResult result) {
    switch (result) {
        case BatchResult::Ok: return "OK";
        case BatchResult::Failed: return "FAILED";
        case BatchResult::Skipped: return "SKIPPED";
        case BatchResult::NotTried: return "NOT-TRIED";
    }
    return {};
}

namespace {

BatchResult ResultOf(const DeviceUpdateOutcome& outcome) {
    if (outcome.skipped) return BatchResult::Skipped;
    return outcome.updated ? BatchResult::Ok : BatchResult::Failed;
}

}  // namespace

BatchSummary RunBatchUpdate(const std::vector<uint32_t>& ids, BatchHost& host) {
    BatchSummary summary;
    summary.total = ids.size();
    size_t next = 0;
    for (; next < ids.size(); ++next) {
        const uint32_t id = ids[next];
        if (host.StopRequested()) break;
        // Every device gets the image that was checked.
        if (!host.ImageUnchanged()) {
            host.ImageChanged();
            break;
        }
        host.BeginDevice(id);
        // A failed update may have left the link closed; it is connected again.
        if (!host.LinkConnected()) host.Connect();
        const DeviceUpdateOutcome outcome = host.LinkConnected() ? host.UpdateDevice(id) : host.DeviceNotReached(id);
        BatchDeviceResult result{id, ResultOf(outcome), outcome.said, outcome.versionBefore, outcome.versionAfter,
                                 outcome.verdict};
        if (result.result == BatchResult::Failed && !outcome.linkLost.isEmpty()) {
            result.said += " (link lost: " + outcome.linkLost + ")";
            // Nothing more goes over the dead link: it is closed, and connected again
            // before the next device.
            if (host.LinkConnected()) host.Disconnect();
        }
        if (result.Succeeded()) ++summary.succeeded;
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
