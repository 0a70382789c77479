// "Initialize Device": tells the connected device to erase its data, transactions
// and parameters, by the route the routing boxes choose and, straight to the device,
// in the form its family understands.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "app/TForm1.h"
#include "ident/ModelFamilies.h"
#include "link/ResultCodes.h"
#include "maint/InitializeForms.h"
#include "ncu/RelayBlock.h"
#include "route/Route.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/Pause.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr uint8_t kDeviceCommand = 1;
constexpr uint32_t kInitializeTimeoutMs = 3000;
constexpr uint32_t kNcuInitializeTimeoutSeconds = 3;

// A text-answering device needs this long for each of its two commands.
constexpr int kTextCommandMs = 400;
constexpr uint32_t kTextAnswerCapacity = 50;
// A shorter answer cannot hold "Initial Start" with its line ends.
constexpr int kTextAnswerMinimum = 10;
}  // namespace

void TForm1::InitializeClick() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    InitDevice();
}

void TForm1::InitDevice() {
    const OperationScope op = OperationScope::Hold(Operation);
    la_Initial->setText(" ");
    const InitializeForm form = InitializeFormFor(RIZ_CheckBox->isChecked() || MTZ2000_CheckBox->isChecked(),
                                                  NCU_CheckBox->isChecked(), rgModelSelect->ItemIndex(),
                                                  rgTypeSelect->ItemIndex());
    if (form == InitializeForm::NotAvailable) {
        // These families have no initialize command; say so instead of doing nothing.
        ShowMessage("This device type cannot be initialized from here.", "Initialize Device", MsgIcon::Warning);
        return;
    }
    // Refused before the question: the relay would erase another device.
    if (!RelayedDeviceIdAccepted()) return;
    if (ShowMessage("Are you sure you want the device to initialize?", "WARNING", MsgIcon::Question,
                    MsgButtons::OkCancel) != MsgResult::Ok)
        return;
    ShowStatusText(QString());

    // Through a network control unit every operation opens its own connection.
    if (NcuLinkActive == 1) NCU_Open();
    if (!RequireOpenLine()) return;

    Result result;  // the text commands go over the link
    if (form == InitializeForm::Text) {
        if (!InitializeByText(&result.code)) return;
    } else {
        // An address that is not a number is refused before anything is sent.
        uint32_t address = 0;
        if (!DeviceIdValue(&address)) {
            CloseOperationNcu();
            return;
        }
        result = SendInitializeFrame(form, address);
    }

    if (result.Failed()) {
        ShowNumberedFailure(result, "Target not response ", MsgIcon::Error);
        SetControlEnabled(btnReadVersion, true);
    } else {
        ShowStatusText("Initialize Device Finish.");
    }
    CloseOperationNcu();
}

Result TForm1::SendInitializeFrame(InitializeForm form, uint32_t address) {
    const uint8_t data[] = {kInitializeData};
    int32_t deviceError = 0;  // a WideFrame's own error number is not shown
    switch (form) {
    case InitializeForm::ControllerRelay:
    case InitializeForm::NcuRelay:
        return RouteNow()
            ->Relay(address, kRelayWaitShort, kInitializeSub, data, sizeof data,
                    {kInitializeTimeoutMs, kNcuInitializeTimeoutSeconds})
            .result;
    case InitializeForm::Narrow:
        return LinkResult(
            link.TransactNarrow(address, kDeviceCommand, kInitializeSub, sizeof data, data, kInitializeTimeoutMs));
    case InitializeForm::Wide:
        return LinkResult(link.TransactWide(address, kDeviceCommand, kInitializeSub, sizeof data, data,
                                            kInitializeTimeoutMs, &deviceError));
    case InitializeForm::Text:
    case InitializeForm::NotAvailable: break;
    }
    return LinkResult(rc::OK);
}

bool TForm1::InitializeByText(int* result) {
    // A restarting family's link is closed after every initialization: the device
    // restarts.
    const bool restarts = families::Of(rgModelSelect->ItemIndex()).restartsOnCommand;
    uint8_t answer[kTextAnswerCapacity];
    // Each command goes out on its own; a link that cannot carry raw bytes (TCP)
    // refuses the first one.
    auto send = [&](const uint8_t* bytes, uint32_t count) {
        std::fill(std::begin(answer), std::end(answer), uint8_t{0xFF});
        const int r = link.SendRaw(count, bytes);
        if (r >= 0) return true;
        if (restarts) DisconnectLink();
        ShowNumberedFailure(LinkResult(r), "Target not response ", MsgIcon::Error);
        return false;
    };
    // A carriage return ends whatever the device's display was doing; "ini" starts
    // the initialization.
    static const uint8_t kWake[] = {0x0D};
    static const uint8_t kInitialize[] = {'i', 'n', 'i'};
    if (!send(kWake, sizeof kWake)) return false;
    Pause(kTextCommandMs);
    if (!send(kInitialize, sizeof kInitialize)) return false;
    Pause(kTextCommandMs);

    // More than the buffer holds is not read at all, as if nothing had come.
    const int received = std::max(0, link.ReadRaw(answer, sizeof answer));
    if (restarts) DisconnectLink();
    if (received < kTextAnswerMinimum) {
        ShowNumberedFailure(received, "Connection Failed !", MsgIcon::Warning);
        return false;
    }
    if (!ContainsInitialStart(answer, static_cast<size_t>(received))) {
        ShowMessage("Connection Failed !", "Error", MsgIcon::Warning);
        return false;
    }
    la_Initial->setText(kInitialStartText);
    *result = 0;
    return true;
}
