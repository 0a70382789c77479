// The verdict that ends every update in the window: the device is asked who it is
// and what it runs before the first byte of the update goes out (or the fields of a
// Read Version done on this route are taken), and again after the update and its
// Initialize, about once a second while it restarts. The guard of the update is
// held until the verdict is shown.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStringList>

#include "app/TForm1.h"
#include "app/WindowHost.h"
#include "ident/BusScanRun.h"
#include "platform/Interruption.h"
#include "route/Route.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {
const char* const kVerifyCaption = "Verify after update";

// The wait for a restarting device may take seconds: the window stays live in it
// (its progress, a stop), while the guard keeps every other operation out.
class VerifyHost : public WindowHost {
public:
    using WindowHost::WindowHost;
    void Pause(int ms) override { form_.Timer2Pause(ms); }
};
}  // namespace

VerifySettings TForm1::VerifySettingsNow() const {
    VerifySettings s;
    s.verify = cbVerifyAfterUpdate->isChecked();
    s.expectedVersion = edExpectedVersion->text().trimmed();
    s.force = ForceUpdate;
    s.timeoutMs = VerifyTimeoutMs;
    return s;
}

// Where Read Version's answer came from (the route, its target and controller, as
// the service record names them) and the family it was read as.
QString TForm1::RouteKeyNow() const {
    const record::Entry where = RecordOf(QString());
    return QStringList{where.route, where.target, where.controller, QString::number(rgModelSelect->ItemIndex())}
        .join('/');
}

void TForm1::RememberReadIdentity(uint8_t type) {
    if (LabeledEdit2->Text().isEmpty()) {
        LastReadIdentity.reset();
        return;
    }
    LastReadIdentity = ReadIdentity{RouteKeyNow(), Device_ID->text().trimmed(),
                                    DeviceIdentity{LabeledEdit1->Text(), LabeledEdit2->Text(), type}};
}

std::optional<DeviceIdentity> TForm1::KnownIdentity() const {
    if (!LastReadIdentity || LastReadIdentity->routeKey != RouteKeyNow() ||
        LastReadIdentity->deviceId != Device_ID->text().trimmed())
        return std::nullopt;
    return LastReadIdentity->identity;
}

std::optional<DeviceIdentity> TForm1::AskDeviceIdentity() {
    bool ok = false;
    const uint32_t id = Device_ID->text().trimmed().toUInt(&ok);
    if (!ok || !LineOpen()) return std::nullopt;
    bus::ScanRequest request;
    request.model = rgModelSelect->ItemIndex();
    request.typeGroup = rgTypeSelect->ItemIndex();
    request.converter = TCPIP_Converter->isChecked();
    const std::unique_ptr<route::Route> route = RouteNow(ReplyReading::PassForeign);
    VerifyHost host(*this);
    return IdentityOf(bus::ProbeOnce(link, *route, host, request, id));
}

bool TForm1::BeginUpdateVerification() {
    Verification = UpdateVerification(VerifySettingsNow());
    if (!Verification.Begin(KnownIdentity(), [this] { return AskDeviceIdentity(); })) return true;
    // Already at the expected version: nothing but the question was sent.
    UpdateSucceeded = true;
    const DeviceIdentity& now = *Verification.before();
    LabeledEdit1->SetText(now.device);
    LabeledEdit2->SetText(now.version);
    ShowStatusText(Verification.StatusLine());
    return false;
}

void TForm1::FinishUpdateVerification() {
    if (!UpdateSucceeded || Verification.verdict() == Verdict::Skipped) return;
    // The device runs something new now: what Read Version showed before is history.
    LastReadIdentity.reset();
    if (!Verification.Started()) return;
    VerifyHost host(*this);
    const bool asks = Verification.settings().verify && Verification.before().has_value();
    // Through a network control unit the verification is an operation of its own
    // on the unit: its connection is opened for it and closed after.
    const bool throughUnit = asks && NcuLinkActive == 1 && NCU_CheckBox->isChecked();
    // The network update closes the command link the device was asked on.
    if (asks && !throughUnit && !LineOpen()) {
        Verification.NotAskable();
        return;
    }
    if (throughUnit) NCU_Open();
    if (asks) ShowStatusText("Waiting for the device to answer ...");
    Verification.Finish([this] { return AskDeviceIdentity(); }, host);
    if (throughUnit) CloseOperationNcu();
    if (Verification.verdict() == Verdict::Off) return;

    const std::optional<DeviceIdentity>& after = Verification.after();
    LabeledEdit1->SetText(after ? after->device : QString());
    LabeledEdit2->SetText(after ? after->version : QString());
    if (after && Verification.verdict() != Verdict::WrongDevice)
        LastReadIdentity = ReadIdentity{RouteKeyNow(), Device_ID->text().trimmed(), *after};
    ShowStatusText(Verification.StatusLine());
    // A stop ended the wait: the technician knows why there was no answer.
    if (VerdictFails(Verification.verdict()) && !interruption::Requested())
        ShowMessage(Verification.Advice(), kVerifyCaption, MsgIcon::Warning);
}
