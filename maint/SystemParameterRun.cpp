#include "maint/SystemParameterRun.h"

#include <array>

#include "link/COM_Class.h"
#include "maint/SystemParameters.h"
#include "ncu/RelayBlock.h"
#include "route/Route.h"

namespace {
constexpr uint32_t kControllerTimeoutMs = 3000;
constexpr uint32_t kNcuTimeoutSeconds = 3;
constexpr uint8_t kDirectCommand = 1;
constexpr uint32_t kDirectTimeoutMs = 1000;
// The device stores the light setting before it takes the next command.
constexpr int kAfterLightMs = 400;
}  // namespace

Result SendSystemParameter(route::Route& route, uint32_t deviceId, uint8_t sub,
                           const uint8_t* data, size_t length) {
    if (route.Relayed())
        return route.Relay(deviceId, kRelayWaitShort, sub, data, length, {kControllerTimeoutMs, kNcuTimeoutSeconds})
            .result;
    return LinkResult(
        route.link().TransactNarrow(deviceId, kDirectCommand, sub, static_cast<uint32_t>(length), data, kDirectTimeoutMs));
}

bool SetSystemParameters(route::Route& route, op::Host& host, const SystemParameterRequest& request) {
    Result lightResult;
    if (request.greenLight) {
        const uint8_t light = StandbyLightByte(*request.greenLight);
        lightResult = SendSystemParameter(route, request.deviceId, kStandbyLightSub, &light, 1);
        host.Pause(kAfterLightMs);
    }
    const std::array<uint8_t, 2> keys = KeyControlBytes(request.keysOpen);
    const Result keyResult =
        SendSystemParameter(route, request.deviceId, kKeyControlSub, keys.data(), keys.size());

    // Each parameter that failed is named with its own request's number, so a failed
    // light is not hidden behind a key control that went through.
    const bool lightFailed = lightResult.Failed();
    const bool keyFailed = keyResult.Failed();
    if (lightFailed) host.NumberedFailure(lightResult, "Standby Lights setting fail !", MsgIcon::Error);
    if (keyFailed) host.NumberedFailure(keyResult, "Key Control setting fail !", MsgIcon::Error);
    if (lightFailed || keyFailed) return false;
    host.Box(QString::fromUtf8(" 設定完成 "), QString(), MsgIcon::None, MsgButtons::Ok);
    return true;
}
