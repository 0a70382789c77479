/*
 * Probes the listed addresses in the order given, gathering devices until the list ends, a stop is
 * requested or the link is lost.
 */
#include "ident/BusScan.h"

namespace bus {

ScanOutcome RunScan(const std::vector<uint32_t>& ids, const Probe& probe, const ScanHooks& hooks) {
    ScanOutcome out;
    for (const uint32_t id : ids) {
        if (hooks.idle) hooks.idle();
        if (hooks.stopRequested && hooks.stopRequested()) {
            out.stopped = true;
            break;
        }
        const ProbeOutcome asked = probe(id);
        ++out.asked;
        // Handled before the link check, so a device that answered just before the loss is kept.
        if (asked.device) {
            out.found.push_back(*asked.device);
            if (hooks.found) hooks.found(*asked.device);
        }
        if (hooks.progress) hooks.progress(out.asked, ids.size());
        if (!asked.linkLost.isEmpty()) {
            out.linkLost = asked.linkLost;
            out.lostAfter = id;
            break;
        }
    }
    return out;
}

}  // namespace bus
