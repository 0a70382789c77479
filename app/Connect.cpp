// Connecting and disconnecting the device link, the link-mode choice and the
// routing of commands through a controller or a network control unit.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "route/RouteDescription.h"
#include "ident/ModelFamilies.h"
#include "link/LinkFieldText.h"
#include "comm/TComm.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/TNMUDP.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr uint32_t kTcpConnectTimeoutMs = 5000;
constexpr int kIpHistorySize = 6;
}  // namespace

bool TForm1::LineOpen() const { return link.tcpOpen || link.serialOpen || NcuConnectionOpen(); }

// Through a network control unit the window counts as connected once Connect was
// pressed, though each operation opens and closes its own connection to the unit.
bool TForm1::LinkConnected() const { return LineOpen() || NcuLinkActive == 1; }

route::RouteDescription TForm1::RouteChosen(ReplyReading reading) const {
    route::RouteDescription d;
    d.reading = reading;
    if (RIZ_CheckBox->isChecked() || MTZ2000_CheckBox->isChecked()) {
        d.kind = route::Kind::Controller;
        d.controller = static_cast<uint32_t>(std::max(0, RIZ_ID->currentIndex()));
        d.mtz2000 = MTZ2000_CheckBox->isChecked();
    } else if (NCU_CheckBox->isChecked()) {
        d.kind = route::Kind::Unit;
    }
    return d;
}

std::unique_ptr<route::Route> TForm1::RouteNow(ReplyReading reading) {
    return route::BuildRoute(RouteChosen(reading), link, ncu);
}

bool TForm1::RequireOpenLine() {
    if (LineOpen()) return true;
    ShowMessage("Not connect !!!", "Error", MsgIcon::Error);
    return false;
}

void TForm1::ShowConnectRow() {
    // The network update holds the device on its UDP port while it runs.
    const bool connected = LinkConnected() || NMUDP1->IsOpen();
    Button9->setText(connected ? "Disconnect" : "Connect");
}

// The seven controls that choose where the link goes: fixed while it is open.
void TForm1::SetConnectControlsEnabled(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{RadioGroup1, IP, PORT, Label3, ComboBox2, Label1, ComboBox4})
        SetControlEnabled(w, enabled);
}

// The serial port and its rate, which a route through a network control unit does
// not use (with PORT too when `withPort`: the unit's port is fixed).
void TForm1::SetPortAndBaudEnabled(bool enabled, bool withPort) {
    for (QWidget* w : std::initializer_list<QWidget*>{Label3, ComboBox2, Label1, ComboBox4})
        SetControlEnabled(w, enabled);
    if (withPort) SetControlEnabled(PORT, enabled);
}

// Everything that would start a device operation or change the link, and the image
// file a running update reads again for its hand-over.
void TForm1::CoverOperationControls() {
    Operation.Cover({RadioGroup1, Label3, ComboBox2, Label1, ComboBox4, IP, PORT, Button9, Device_ID,
                     RIZ_ID, RIZ_CheckBox, NCU_CheckBox, MTZ2000_CheckBox, TCPIP_Converter, cbWiFi, PCB_Model,
                     rgTypeSelect_QJ, DKV_XS_L_K, btnReadVersion, Initialize, BitBtn1, Button8, Button10, Button11,
                     Button6, Button7, SEND, ISP_NEW, Button3, Edit1, cbVerifyAfterUpdate, edExpectedVersion});
    // The "Please wait" animation belongs to the operation that started it.
    connect(&Operation, &OperationGuard::Ended, Timer1, &QTimer::stop);
}

// The loader's serial component and TCP client hold the port or the device's
// connection while a loader-based update runs; a disconnect releases them too.
void TForm1::CloseLinkComponents() {
    CloseSerialComponent();
    ClientSocket1->Close();
}

void TForm1::CloseSerialComponent() { Comm1->Close(); }

bool TForm1::NcuConnectionOpen() const { return ncu.connected == 1 || ncu.socket; }

// Closes the unit's connection; the client always keeps the window live for half
// a second afterwards, the pause the unit needs before it takes a new connection.
void TForm1::DisconnectNcu() { ncu.Disconnect(); }

void TForm1::CloseOperationNcu() {
    if (NCU_CheckBox->isChecked()) route::UnitRoute(ncu, link).Release();
}

void TForm1::Button9Click() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    ConnectLink();
}

int TForm1::ConnectLink() {
    const OperationScope op = OperationScope::Hold(Operation);
    // What Read Version showed belongs to the connection it was read on.
    LastReadIdentity.reset();
    if (LinkConnected()) {
        DisconnectLink();
        // The terminal stops polling for received bytes with the link.
        Timer4->stop();
        return 0;
    }

    if (NCU_CheckBox->isChecked()) {
        // Every operation opens its own connection to the unit; nothing opens here.
        NcuLinkActive = 1;
        RIZ_CheckBox->setChecked(false);
        RadioGroup1->SetItemIndex(kModeTcp);
        SetPortAndBaudEnabled(false, true);
        ShowConnectRow();
        return 1;
    }

    const bool tcp = RadioGroup1->ItemIndex() == kModeTcp;
    // A port that is not a number is refused before anything is opened.
    uint16_t port = 0;
    if (tcp && !TcpPortValue(&port)) return -1;

    SetConnectControlsEnabled(false);
    uint32_t timeoutMs = 0;
    bool fieldsFit = true;
    if (tcp) {
        link.linkMode = LinkTcp;
        fieldsFit = CopyLinkFieldText(link.ipAddress, IP->currentText());
        link.tcpPort = port;
        timeoutMs = kTcpConnectTimeoutMs;
    } else {
        link.baudRate = ComboBox4->currentText().toUInt();
        link.linkMode = LinkSerial;
        // The link resolves "COMn" (or takes a device path) itself.
        fieldsFit = CopyLinkFieldText(link.portName, ComboBox2->currentText());
    }
    if (fieldsFit) {
        link.Open(timeoutMs);
    } else {
        // Too long for the link's field: no such address or port name exists.
        const QString target = tcp ? IP->currentText() + ":" + QString::number(port) : ComboBox2->currentText();
        link.openFailure = {target.toStdString(), tcp ? "not an IPv4 address" : "name too long for a port"};
    }

    if (!link.tcpOpen && !link.serialOpen) {
        ShowMessage("Can't connect !!!!", "Error", MsgIcon::Error, MsgButtons::Ok);
        ShowLinkOpenFailure();
        SetConnectControlsEnabled(true);
        ShowConnectRow();
        return -1;
    }
    if (link.tcpOpen) RecordIpHistory();
    ShowConnectRow();
    if (PageControl1->currentWidget() == HyperTerminal) Timer4->start();
    return 1;
}

void TForm1::ShowConnectFailureReason(const QString& target, const QString& reason) {
    ShowStatusText(target + ": " + reason);
    emit ConnectFailed(target, reason);
}

void TForm1::ShowLinkOpenFailure() {
    if (link.openFailure.reason.empty()) return;
    ShowConnectFailureReason(QString::fromStdString(link.openFailure.target),
                             QString::fromStdString(link.openFailure.reason));
}

bool TForm1::TcpPortValue(uint16_t* out) {
    const QString text = PORT->Text();
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok) {
        ShowMessage(QString("'%1' is not a valid integer value").arg(text), QString::fromUtf8(kMainCaption),
                    MsgIcon::Error);
        return false;
    }
    if (value < 1 || value > 65535) {
        ShowMessage(QString("'%1' is not a valid port number (1 to 65535)").arg(text),
                    QString::fromUtf8(kMainCaption), MsgIcon::Error);
        return false;
    }
    *out = static_cast<uint16_t>(value);
    return true;
}

// The IP box keeps the addresses that connected: up to six, then each new one
// replaces the slot after the selected one.
void TForm1::RecordIpHistory() {
    if (IP->count() <= kIpHistorySize - 1) {
        const QString text = IP->currentText();
        IP->addItem(text);
        IP->setEditText(text);
        return;
    }
    Label15->setText(IP->currentText());
    const int slot = IP->currentIndex() < 0 ? 0 : (IP->currentIndex() + 1) % kIpHistorySize;
    IP->setCurrentIndex(slot);
    IP->setItemText(slot, Label15->text());
    IP->setEditText(Label15->text());
}

void TForm1::DisconnectLink() {
    link.Close();
    CloseLinkComponents();
    DisconnectNcu();
    NcuLinkActive = 0;
    ShowConnectRow();
    SetConnectControlsEnabled(true);
    Pause(100);
}

void TForm1::RadioGroup1Click() {
    for (QWidget* w : std::initializer_list<QWidget*>{Label13, IP, PORT, Label3, ComboBox2, Label1, ComboBox4})
        w->hide();
    if (RadioGroup1->ItemIndex() == kModeTcp) {
        Label13->show();
        IP->show();
        PORT->show();
    } else {
        for (QWidget* w : std::initializer_list<QWidget*>{Label3, ComboBox2, Label1, ComboBox4}) w->show();
        SetControlEnabled(Button9, true);
        SetControlEnabled(PORT, true);
    }
    SelectQJFamily();
}

void TForm1::IPChange() { Label15->setText(QString::number(IP->currentIndex())); }

void TForm1::RoutingBoxClick(QCheckBox* box) {
    // Commands take another route now, so an open direct link is closed.
    if (link.tcpOpen || link.serialOpen) {
        link.Close();
        CloseLinkComponents();
        ShowConnectRow();
        // PORT stays as it is: the unit's route may have fixed it.
        for (QWidget* w : std::initializer_list<QWidget*>{RadioGroup1, IP, Label3, ComboBox2, Label1, ComboBox4})
            SetControlEnabled(w, true);
        Pause(100);
    }
    if (box->isChecked()) {
        for (QCheckBox* other : {RIZ_CheckBox, MTZ2000_CheckBox, NCU_CheckBox})
            if (other != box) other->setChecked(false);
    }
    if (NCU_CheckBox->isChecked()) {
        RadioGroup1->SetItemIndex(kModeTcp);
        SetPortAndBaudEnabled(false, false);
    } else {
        SetPortAndBaudEnabled(true, false);
    }
}

void TForm1::RIZ_CheckBoxClick() { RoutingBoxClick(RIZ_CheckBox); }

void TForm1::MTZ2000_CheckBoxClick() { RoutingBoxClick(MTZ2000_CheckBox); }

void TForm1::NCU_CheckBoxClick() {
    // The unit's port is fixed, so PORT goes with the serial controls.
    if (NCU_CheckBox->isChecked()) {
        RIZ_CheckBox->setChecked(false);
        MTZ2000_CheckBox->setChecked(false);
        RadioGroup1->SetItemIndex(kModeTcp);
        SetPortAndBaudEnabled(false, true);
    } else {
        SetPortAndBaudEnabled(true, true);
    }
}

void TForm1::TCPIP_ConverterClick() {
    if (!TCPIP_Converter->isChecked()) {
        RIZ_CheckBox->setChecked(false);
        MTZ2000_CheckBox->setChecked(false);
        NCU_CheckBox->setChecked(false);
        GroupBox9->hide();
    } else if (families::Of(rgModelSelect->ItemIndex()).routesBehindConverter) {
        GroupBox9->show();
    }
}

void TForm1::Button2Click() {
    // The link is not pulled from under an operation: it is asked about first.
    if (!MayCloseNow()) return;
    link.Close();
    close();
}
