// The requests of Read Version on the window's route: Read Version's chain over the
// route's asker, with the tries the caller allows, and its outcome kept in the run.
#include <QCheckBox>
#include <algorithm>
#include <memory>

#include "app/TForm1.h"
#include "app/ident/VersionRun.h"
#include "ident/ModelFamilies.h"
#include "ident/VersionAskers.h"
#include "ident/VersionChain.h"
#include "platform/Pause.h"
#include "route/Route.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr uint32_t kControllerTimeoutMs = 1500;
constexpr uint32_t kDirectTimeoutMs = 1000;
constexpr uint32_t kNcuTimeoutSeconds = 2;
}  // namespace

Result TForm1::VersionRequests(VersionRun& run, route::Route& route) {
    ident::VersionChainPlan plan;
    plan.relayed = route.Relayed();
    plan.throughUnit = route.kind() == route::Kind::Unit;
    plan.attempts = plan.relayed ? run.relayAttempts : run.narrowAttempts;
    plan.pause = [](int ms) { Pause(ms); };
    if (!plan.relayed) {
        run.readMode = ident::ReadModeFor({run.model, rgTypeSelect->ItemIndex(), run.forUpdate != 0,
                                           link.linkMode == LinkTcp, TCPIP_Converter->isChecked()});
        // A text device's answer lands in the run; 0xFF marks what it did not fill.
        if (run.readMode == ident::ReadText) std::fill(std::begin(run.textAnswer), std::end(run.textAnswer), uint8_t{0xFF});
        plan.readMode = run.readMode;
    }
    const std::unique_ptr<ident::VersionAsker> asker =
        ident::AskerFor(route, plan.readMode, ReplyReading::Single, kDirectTimeoutMs,
                        {kControllerTimeoutMs, kNcuTimeoutSeconds});
    plan.decimalMinor = families::Of(run.model).decimalMinor;

    const ident::VersionChainResult chain = ident::RunVersionChain(*asker, plan, run.deviceAddress);
    VersionReplyKind = static_cast<uint8_t>(chain.replyKind);
    if (chain.build) run.build = *chain.build;
    run.loaderType = chain.loaderType.value_or(0);
    if (chain.last.Ok()) run.answer = ident::AnswerBytes(chain.last.data.data(), chain.last.data.size());
    return chain.result;
}
