// "Initialize Device" from the window: the checks and the question before anything
// is sent, then the engine's initialization by the route the routing boxes choose,
// and what the page shows of it.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "app/TForm1.h"
#include "app/WindowHost.h"
#include "ident/ModelFamilies.h"
#include "maint/InitializeDevice.h"
#include "route/Route.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TRadioGroup.h"


namespace {

// A restarting device's link is given up as the Connect button would.
class WindowInitializeHost : public InitializeHost, public WindowHost {
public:
    explicit WindowInitializeHost(TForm1& form) : WindowHost(form) {}
    void DropLink() override { form_.DisconnectLink(); }
};

}  // namespace

void TForm1::InitializeClick() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    RecordAs("init");
    InitDevice();
}

void TForm1::InitDevice() {
    const OperationScope op = OperationScope::Hold(Operation);
    la_Initial->setText(" ");
    InitializeRequest request;
    request.form = InitializeFormFor(RouteNow()->kind(), rgModelSelect->ItemIndex(), rgTypeSelect->ItemIndex());
    request.restartsOnCommand = families::Of(rgModelSelect->ItemIndex()).restartsOnCommand;
    WindowInitializeHost host(*this);
    if (request.form == InitializeForm::NotAvailable) {
        SayNotInitializable(host);
        return;
    }
    // Refused before the question: the relay would erase another device.
    if (!RelayedDeviceIdAccepted()) return;
    if (ShowMessage(kInitializeQuestion, "WARNING", MsgIcon::Question, MsgButtons::OkCancel) != MsgResult::Ok) return;
    ShowStatusText(QString());

    // Through a network control unit every operation opens its own connection.
    if (NcuLinkActive == 1) NCU_Open();
    if (!RequireOpenLine()) return;
    // An address that is not a number is refused before anything is sent; the text
    // form carries none.
    if (request.form != InitializeForm::Text && !DeviceIdValue(&request.deviceId)) {
        CloseOperationNcu();
        return;
    }

    const std::unique_ptr<route::Route> route = RouteNow();
    const InitializeResult result = RunInitialize(*route, host, request);
    // The text form's own boxes end the flow where they were shown.
    if (result.outcome == InitializeOutcome::Ended) return;
    if (result.initialStart) la_Initial->setText(kInitialStartText);
    if (result.outcome == InitializeOutcome::Failed) SetControlEnabled(btnReadVersion, true);
    CloseOperationNcu();
}
