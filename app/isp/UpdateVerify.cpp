// The verdict that ends every update in the window: the device is asked who it is
// and what it runs before the first byte of the update goes out (or the fields of a
// Read Version done on this route are taken), and again after the update and its
// Initialize, about every 250 ms while it restarts. The network update asks over
// the device's IP address and command port, before its transfer and after it. The
// guard of the update is held until the verdict is shown.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStringList>

#include "app/TForm1.h"
#include "app/WindowHost.h"
#include "ident/BusScanRun.h"
#include "isp/RestartLink.h"
#include "link/LinkFieldText.h"
#include "platform/Interruption.h"
#include "route/Route.h"
#include "platform/MessageBoxes.h"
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
                                    DeviceIdentity{LabeledEdit1->Text(), LabeledEdit2->Text(), type,
                                                   VersionReplyKind == 2}};
}

std::optional<DeviceIdentity> TForm1::KnownIdentity() const {
    if (!LastReadIdentity || LastReadIdentity->routeKey != RouteKeyNow() ||
        LastReadIdentity->deviceId != Device_ID->text().trimmed())
        return std::nullopt;
    return LastReadIdentity->identity;
}

bus::ProbeOutcome TForm1::ProbeDeviceIdentity(uint32_t id) {
    bus::ScanRequest request;
    request.model = rgModelSelect->ItemIndex();
    request.typeGroup = rgTypeSelect->ItemIndex();
    request.converter = TCPIP_Converter->isChecked();
    const std::unique_ptr<route::Route> route = RouteNow(ReplyReading::PassForeign);
    VerifyHost host(*this);
    return bus::ProbeOnce(*route, host, request, id);
}

std::optional<DeviceIdentity> TForm1::AskDeviceIdentity() {
    bool ok = false;
    const uint32_t id = Device_ID->text().trimmed().toUInt(&ok);
    if (!ok || !LineOpen()) return std::nullopt;
    return IdentityOf(ProbeDeviceIdentity(id));
}

std::optional<DeviceIdentity> TForm1::AskRestartedDevice() {
    bool ok = false;
    const uint32_t id = Device_ID->text().trimmed().toUInt(&ok);
    if (!ok) return std::nullopt;
    // Through a network control unit the unit's connection is the operation's own.
    if (NCU_CheckBox->isChecked()) return LineOpen() ? IdentityOf(ProbeDeviceIdentity(id)) : std::nullopt;
    return AskReconnecting(link, [&] { return ProbeDeviceIdentity(id); });
}

bool TForm1::PointLinkAtCommandPort() {
    uint16_t port = 0;
    bool ok = false;
    const int value = PORT->Text().toInt(&ok, 10);
    if (!ok || value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    link.linkMode = LinkTcp;
    link.tcpPort = port;
    return CopyLinkFieldText(link.ipAddress, IP->currentText());
}

std::optional<DeviceIdentity> TForm1::AskOverCommandPort() {
    if (LineOpen()) return AskDeviceIdentity();
    if (!VerifyOverCommandPort) return std::nullopt;
    std::optional<DeviceIdentity> answer = AskRestartedDevice();
    link.Close();
    return answer;
}

bool TForm1::BeginUpdateVerification(bool overCommandPort) {
    Verification = UpdateVerification(VerifySettingsNow());
    // The network update closes the command link: its address and port (the link's
    // own, or else the IP and PORT boxes') are kept for the question after the transfer.
    VerifyOverCommandPort = overCommandPort && (LineOpen() || PointLinkAtCommandPort());
    const auto read = [this, overCommandPort] { return overCommandPort ? AskOverCommandPort() : AskDeviceIdentity(); };
    if (!Verification.Begin(KnownIdentity(), read)) return true;
    // Already at the expected version: nothing but the question was sent.
    UpdateSucceeded = true;
    const DeviceIdentity& now = *Verification.before();
    LabeledEdit1->SetText(now.device);
    LabeledEdit2->SetText(now.version);
    ShowStatusText(Verification.StatusLine());
    return false;
}

void TForm1::FinishUpdateVerification() {
    if (Verification.verdict() == Verdict::Skipped) return;
    // Bytes may have reached the device, also in an update that failed (a partial
    // image): what Read Version showed before is history.
    LastReadIdentity.reset();
    if (!UpdateSucceeded || !Verification.Started()) return;
    VerifyHost host(*this);
    const bool asks = Verification.AsksAfter();
    // Through a network control unit the verification is an operation of its own
    // on the unit: its connection is opened for it and closed after.
    const bool throughUnit = asks && NcuLinkActive == 1 && NCU_CheckBox->isChecked();
    // The network update closed the command link: the device is asked at its IP
    // address and command port again, on a connection opened for the wait.
    const bool ownConnection = asks && VerifyOverCommandPort && !LineOpen();
    if (asks && !throughUnit && !ownConnection && !LineOpen()) {
        Verification.NotAskable();
        return;
    }
    if (throughUnit) NCU_Open();
    if (asks) ShowStatusText("Waiting for the device to answer ...");
    Verification.Finish([this] { return AskRestartedDevice(); }, host);
    if (throughUnit) CloseOperationNcu();
    if (ownConnection) link.Close();
    // A TCP device that did not come back leaves its link closed: the window says so.
    if (asks && !ownConnection && !throughUnit && !LineOpen()) DisconnectLink();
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
