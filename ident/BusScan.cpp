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
        const std::optional<FoundDevice> device = probe(id);
        ++out.asked;
        if (device) {
            out.found.push_back(*device);
            if (hooks.found) hooks.found(*device);
        }
        if (hooks.progress) hooks.progress(out.asked, ids.size());
    }
    return out;
}

}  // namespace bus
