#include "ident/BusScanRun.h"

#include <memory>

#include "ident/BusSilence.h"
#include "ident/ModelFamilies.h"
#include "ident/VersionAskers.h"
#include "link/COM_Class.h"
#include "route/Route.h"

namespace bus {

ident::ReadMode ScanReadMode(const COM_Class& link, const ScanRequest& request) {
    return ident::ReadModeFor({request.model, request.typeGroup, false, link.linkMode == LinkTcp, request.converter});
}

ScanOutcome RunBusScan(COM_Class& link, route::Route& route, op::Host& host, const ScanRequest& request,
                       const ScanHooks& hooks) {
    // "Auto" (0): the route's own default.
    const uint32_t silenceMs = request.silenceMs == 0 ? DefaultSilenceMs(route.kind()) : request.silenceMs;
    ProbePlan plan;
    plan.decimalMinor = families::Of(request.model).decimalMinor;
    plan.timeClockNames = families::Of(request.model).timeClockNames;
    plan.relayed = route.Relayed();
    plan.throughUnit = route.kind() == route::Kind::Unit;
    plan.pause = [&host](int ms) { host.Pause(ms); };
    if (!plan.relayed) plan.readMode = ScanReadMode(link, request);
    if (plan.readMode == ident::ReadText) return {};
    const std::unique_ptr<ident::VersionAsker> asker = ident::AskerFor(
        route, link, plan.readMode, ReplyReading::PassForeign, silenceMs, ScanRelayTimes(silenceMs));
    return RunScan(request.ids, [&](uint32_t id) { return ProbeDevice(*asker, plan, id); }, hooks);
}

}  // namespace bus
