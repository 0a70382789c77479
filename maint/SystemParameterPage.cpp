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
#include "ncu/NcuMessage.h"
#include "ncu/RelayBlock.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/Pause.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr int kKeysOpen = 0;

constexpr uint8_t kControllerCommand = 2;
constexpr uint8_t kRizRelay = 0x19;
constexpr uint8_t kMtz2000Relay = 0x50;
constexpr uint32_t kControllerTimeoutMs = 3000;
constexpr uint32_t kNcuTimeoutSeconds = 3;
constexpr uint8_t kDirectCommand = 1;
constexpr uint32_t kDirectTimeoutMs = 1000;
// The device stores the light setting before it takes the next command.
constexpr int kAfterLightMs = 400;
// Room for whatever a device answers through the unit; the answer is not used.
constexpr size_t kNcuAnswerCapacity = 1024;
}  // namespace

void TForm1::SystemParameterContextPopup() {
    const bool hasLight = !families::Of(rgModelSelect->ItemIndex()).noStandbyLight;
    GroupBox2->setEnabled(hasLight);
    GREEN->setEnabled(hasLight);
    RED->setEnabled(hasLight);
}

Result TForm1::SendSystemParameter(uint32_t address, uint8_t sub, const uint8_t* data, size_t length) {
    switch (ChooseParameterRoute(RIZ_CheckBox->isChecked() || MTZ2000_CheckBox->isChecked(), NCU_CheckBox->isChecked())) {
    case ParameterRoute::Controller: {
        const std::vector<uint8_t> block = BuildRelayBlock(address, kRelayWaitShort, sub, data, length);
        const uint32_t controller = static_cast<uint32_t>(std::max(0, RIZ_ID->currentIndex()));
        int32_t deviceError = 0;
        return LinkResult(link.TransactWide(controller, kControllerCommand,
                                            MTZ2000_CheckBox->isChecked() ? kMtz2000Relay : kRizRelay,
                                            static_cast<uint32_t>(block.size()), block.data(), kControllerTimeoutMs,
                                            &deviceError));
    }
    case ParameterRoute::Ncu: {
        const std::vector<uint8_t> block = BuildRelayBlock(address, kRelayWaitShort, sub, data, length);
        std::vector<uint8_t> answer(kNcuAnswerCapacity);
        int32_t errorNumber = 0;
        return UnitResult(ncu.Transfer(ncu.socket.Get(), NcuRelayCommand, static_cast<uint32_t>(block.size()),
                                       block.data(), answer.data(), static_cast<uint32_t>(answer.size()),
                                       kNcuTimeoutSeconds, &errorNumber));
    }
    case ParameterRoute::Direct:
        return LinkResult(
            link.TransactNarrow(address, kDirectCommand, sub, static_cast<uint32_t>(length), data, kDirectTimeoutMs));
    }
    return LinkResult(rc::OK);
}

void TForm1::BitBtn1Click() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    if (!RelayedDeviceIdAccepted()) return;
    if (NcuLinkActive == 1) NCU_Open();
    if (!RequireOpenLine()) return;
    auto closeNcu = [this] {
        if (NCU_CheckBox->isChecked() && NcuConnectionOpen()) DisconnectNcu();
    };

    uint32_t address = 0;
    if (!DeviceIdValue(&address)) {
        closeNcu();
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
        closeNcu();
        SetControlEnabled(btnReadVersion, true);
    } else {
        ShowMessage(QString::fromUtf8(" 設定完成 "), QString(), MsgIcon::None, MsgButtons::Ok);
    }
    closeNcu();
}
