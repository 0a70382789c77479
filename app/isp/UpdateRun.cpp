// The window's side of every update: the request the controls give, the engine's
// update run on the window's thread, and what its outcome shows.
#include <QCheckBox>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "app/isp/WindowUpdateHost.h"
#include "ident/ModelFamilies.h"
#include "maint/InitializeForms.h"
#include "route/Route.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

std::optional<FirmwareUpdateRequest> TForm1::UpdateRequestNow(UpdateRoute procedure) {
    FirmwareUpdateRequest request;
    request.procedure = procedure;
    request.deviceId = DeviceIdNow();
    request.tcpMode = RadioGroup1->ItemIndex() == kModeTcp;
    request.converter = TCPIP_Converter->isChecked();
    request.verify = VerifySettingsNow();
    request.known = KnownIdentity();
    // Initialize follows an image that went by commands; the network update has none.
    request.initializeAfter = procedure != UpdateRoute::NetworkUpdate && !cb_Initialize_CheckBox->isHidden() &&
                              cb_Initialize_CheckBox->isChecked();
    if (request.initializeAfter) {
        const int model = rgModelSelect->ItemIndex();
        request.initialize.form = InitializeFormFor(RouteNow()->kind(), model, rgTypeSelect->ItemIndex());
        request.initialize.restartsOnCommand = families::Of(model).restartsOnCommand;
        // The text form carries no address.
        const bool addressed = request.initialize.form != InitializeForm::Text &&
                               request.initialize.form != InitializeForm::NotAvailable;
        if (addressed && !DeviceIdValue(&request.initialize.deviceId)) return std::nullopt;
    }
    return request;
}

bool TForm1::AskBeforeUpdate(FirmwareUpdateRequest& request) {
    WindowUpdateHost host(*this, request);
    UpdateVerification before(request.verify);
    const bool current = before.Begin(request.known, [&] { return host.AskIdentity(); });
    request.known = before.before();
    request.askedBefore = true;
    return current;
}

void TForm1::RunUpdateHere(const FirmwareUpdateRequest& request) {
    WindowUpdateHost host(*this, request);
    const std::unique_ptr<route::Route> route = RouteNow();
    ShowUpdateOutcome(RunFirmwareUpdate(*route, request, UpdateLink, host));
}

void TForm1::ShowUpdateOutcome(const FirmwareUpdateOutcome& outcome) {
    LastUpdate = outcome;
    if (outcome.byCommands) {
        UploadFileName = outcome.uploadName;
        NameRecord = outcome.nameRecord;
    }
    const UpdateVerification& verification = outcome.verification;
    const Verdict verdict = verification.verdict();
    if (verdict == Verdict::Skipped) {
        // Already at the expected version: nothing but the question was sent.
        const DeviceIdentity& now = *verification.before();
        LabeledEdit1->SetText(now.device);
        LabeledEdit2->SetText(now.version);
        return;
    }
    // Bytes may have reached the device, also in an update that failed (a partial
    // image): what Read Version showed before is history.
    LastReadIdentity.reset();
    if (!outcome.WentThrough() || !verification.Started() || verdict == Verdict::Off) return;
    const std::optional<DeviceIdentity>& after = verification.after();
    LabeledEdit1->SetText(after ? after->device : QString());
    LabeledEdit2->SetText(after ? after->version : QString());
    if (after && verdict != Verdict::WrongDevice)
        LastReadIdentity = ReadIdentity{RouteKeyNow(), Device_ID->text().trimmed(), *after};
}
