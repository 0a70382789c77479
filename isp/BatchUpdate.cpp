#include "isp/BatchUpdate.h"

BatchSummary RunBatchUpdate(const std::vector<uint32_t>& ids, BatchHost& host) {
    BatchSummary summary;
    summary.total = ids.size();
    for (const uint32_t id : ids) {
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
        BatchDeviceResult result{id, outcome.updated, outcome.said};
        if (!outcome.updated && !outcome.linkLost.isEmpty()) {
            result.said += " (link lost: " + outcome.linkLost + ")";
            // Nothing more goes over the dead link: it is closed, and connected again
            // before the next device.
            if (host.LinkConnected()) host.Disconnect();
        }
        if (result.updated) ++summary.succeeded;
        ++summary.done;
        host.DeviceDone(result);
    }
    return summary;
}
