// The window's questions for the verdict that ends every update: who the device is
// and what it runs, asked on the window's route before the first byte of the update
// goes out (or the fields of a Read Version done on this route are taken), and
// again while it restarts after the update. The network update asks over the
// device's IP address and command port, before its transfer and after it.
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
// The questions to a restarting device may take seconds: the window stays live in
// their pauses, while the guard keeps every other operation out.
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

std::optional<uint32_t> TForm1::DeviceIdNow() const {
    bool ok = false;
    const uint32_t id = Device_ID->text().trimmed().toUInt(&ok);
    return ok ? std::optional<uint32_t>(id) : std::nullopt;
}

std::optional<DeviceIdentity> TForm1::AskDeviceIdentity(std::optional<uint32_t> id) {
    if (!id || !LineOpen()) return std::nullopt;
    return IdentityOf(ProbeDeviceIdentity(*id));
}

std::optional<DeviceIdentity> TForm1::AskRestartedDevice(std::optional<uint32_t> id) {
    if (!id) return std::nullopt;
    // Through a network control unit the unit's connection is the operation's own.
    if (NCU_CheckBox->isChecked()) return LineOpen() ? IdentityOf(ProbeDeviceIdentity(*id)) : std::nullopt;
    return AskReconnecting(link, [&] { return ProbeDeviceIdentity(*id); });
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

std::optional<DeviceIdentity> TForm1::AskOverCommandPort(std::optional<uint32_t> id) {
    if (LineOpen()) return AskDeviceIdentity(id);
    if (!VerifyOverCommandPort) return std::nullopt;
    std::optional<DeviceIdentity> answer = AskRestartedDevice(id);
    link.Close();
    return answer;
}
