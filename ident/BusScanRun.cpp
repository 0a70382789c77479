/*
 * Runs Read Version's probe over a list of addresses, or over a single one, on one route. Both
 * entry points first let AskingFor turn the request into a plan and an asker, then hand these to
 * ProbeDevice for each address. A missing asker means the route has no address to ask, and both
 * then return an empty outcome without sending anything.
 */
#include "ident/BusScanRun.h"

#include <memory>

#include "ident/BusSilence.h"
#include "ident/ModelFamilies.h"
#include "ident/VersionAskers.h"
#include "link/COM_Class.h"
#include "route/Route.h"

namespace bus {

ident::ReadMode ScanReadMode(const route::Route& route, const ScanRequest& request) {
    return ident::ReadModeFor({request.model, request.typeGroup, false, route.link().linkMode == LinkTcp, request.converter});
}

namespace {

// The route's plan and asker, as Read Version would ask on it; no asker for a route
// that cannot ask an address.
struct ScanAsking {
    // plan.pause holds a reference to the host, so a ScanAsking must not outlive the host it was
    // built with.
    ProbePlan plan;
    std::unique_ptr<ident::VersionAsker> asker;
};

ScanAsking AskingFor(route::Route& route, op::Host& host, const ScanRequest& request) {
    // "Auto" (0): the route's own default.
    const uint32_t silenceMs = request.silenceMs == 0 ? DefaultSilenceMs(route.kind()) : request.silenceMs;
    ScanAsking a;
    a.plan.decimalMinor = families::Of(request.model).decimalMinor;
    a.plan.timeClockNames = families::Of(request.model).timeClockNames;
    a.plan.relayed = route.Relayed();
    a.plan.throughUnit = route.kind() == route::Kind::Unit;
    a.plan.pause = [&host](int ms) { host.Pause(ms); };
    // Only a direct route derives its read mode from the family; a relayed one keeps the plan's
    // initial mode.
    if (!a.plan.relayed) a.plan.readMode = ScanReadMode(route, request);
    // Leaves asker null, which is how the callers learn that nothing can be asked.
    if (a.plan.readMode == ident::ReadText) return a;
    a.asker = ident::AskerFor(route, a.plan.readMode, ReplyReading::PassForeign, silenceMs,
                              ScanRelayTimes(silenceMs));
    return a;
}

}  // namespace

ScanOutcome RunBusScan(route::Route& route, op::Host& host, const ScanRequest& request,
                       const ScanHooks& hooks) {
    const ScanAsking a = AskingFor(route, host, request);
    if (!a.asker) return {};
    // The lambda borrows the local plan and asker, so one asker serves the whole list.
    return RunScan(request.ids, [&](uint32_t id) { return ProbeDevice(*a.asker, a.plan, id); }, hooks);
}

ProbeOutcome ProbeOnce(route::Route& route, op::Host& host, const ScanRequest& request,
                       uint32_t id) {
    const ScanAsking a = AskingFor(route, host, request);
    if (!a.asker) return {};
    return ProbeDevice(*a.asker, a.plan, id);
}

}  // namespace bus
