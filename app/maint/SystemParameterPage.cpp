// The SystemParameter page: the standby light and the key control of the device,
// set in one go.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "app/TForm1.h"
#include "ident/ModelFamilies.h"
#include "link/ResultCodes.h"
#include "maint/SystemParameters.h"
#include "ncu/RelayBlock.h"
#include "route/Route.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/Pause.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr int kKeysOpen = 0;

constexpr uint32_t kControllerTimeoutMs = 3000;
constexpr uint32_t kNcuTimeoutSeconds = 3;
constexpr uint8_t kDirectCommand = 1;
constexpr uint32_t kDirectTimeoutMs = 1000;
// The device stores the light setting before it takes the next command.
constexpr int kAfterLightMs = 400;
}  // namespace

void TForm1::SystemParameterContextPopup() {
    const bool hasLight = !families::Of(rgModelSelect->ItemIndex()).noStandbyLight;
    GroupBox2->setEnabled(hasLight);
    GREEN->setEnabled(hasLight);
    RED->setEnabled(hasLight);
}

Result TForm1::SendSystemParameter(uint32_t address, uint8_t sub, const uint8_t* data, size_t length) {
    const std::unique_ptr<route::Route> route = RouteNow();
    if (route->Relayed())
        return route->Relay(address, kRelayWaitShort, sub, data, length, {kControllerTimeoutMs, kNcuTimeoutSeconds})
            .result;
    return LinkResult(
        link.TransactNarrow(address, kDirectCommand, sub, static_cast<uint32_t>(length), data, kDirectTimeoutMs));
}

void TForm1::BitBtn1Click() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    if (!RelayedDeviceIdAccepted()) return;
    if (NcuLinkActive == 1) NCU_Open();
    if (!RequireOpenLine()) return;

    uint32_t address = 0;
    if (!DeviceIdValue(&address)) {
        CloseOperationNcu();
        return;
    }

    // The light only where the family has one; the key control always, last.
    Result lightResult;
    if (GroupBox2->isEnabled()) {
        const uint8_t light = StandbyLightByte(GREEN->isChecked());
        lightResult = SendSystemParameter(address, kStandbyLightSub, &light, 1);
        Pause(kAfterLightMs);
    }
    const std::array<uint8_t, 2> keys = KeyControlBytes(rg_Key_Control->ItemIndex() == kKeysOpen);
    const Result keyResult = SendSystemParameter(address, kKeyControlSub, keys.data(), keys.size());

    // Each parameter that failed is named with its own request's number, so a failed
    // light is not hidden behind a key control that went through.
    const bool lightFailed = lightResult.Failed();
    const bool keyFailed = keyResult.Failed();
    if (lightFailed || keyFailed) {
        if (lightFailed) ShowNumberedFailure(lightResult, "Standby Lights setting fail !", MsgIcon::Error);
        if (keyFailed) ShowNumberedFailure(keyResult, "Key Control setting fail !", MsgIcon::Error);
        CloseOperationNcu();
        SetControlEnabled(btnReadVersion, true);
    } else {
        ShowMessage(QString::fromUtf8(" 設定完成 "), QString(), MsgIcon::None, MsgButtons::Ok);
    }
    CloseOperationNcu();
}
