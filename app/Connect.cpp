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

#include "app/ModelFamilies.h"
#include "app/TForm1.h"
#include "link/LinkFieldText.h"
#include "comm/TComm.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/Pause.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr int kModeTcp = 1;
constexpr uint32_t kTcpConnectTimeoutMs = 5000;
constexpr int kIpHistorySize = 6;
}  // namespace

bool TForm1::LinkConnected() const {
    return link.tcpOpen || link.serialOpen || NcuConnectionOpen() || NcuLinkActive == 1;
}

void TForm1::SetConnectControlsEnabled(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{RadioGroup1, IP, PORT, Label3, ComboBox2, Label1, ComboBox4})
        w->setEnabled(enabled);
}

void TForm1::SetPortAndBaudEnabled(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{Label3, ComboBox2, Label1, ComboBox4})
        w->setEnabled(enabled);
}

// The loader's serial component and TCP client hold the port or the device's
// connection while a loader-based update runs; a disconnect releases them too.
void TForm1::CloseLinkComponents() {
    CloseSerialComponent();
    ClientSocket1->Close();
}

void TForm1::CloseSerialComponent() { Comm1->Close(); }

bool TForm1::NcuConnectionOpen() const { return ncu.connected == 1 || ncu.socket >= 0; }

// Closes the unit's connection; the client always keeps the window live for half
// a second afterwards, the pause the unit needs before it takes a new connection.
void TForm1::DisconnectNcu() { ncu.Disconnect(ncu.socket); }

void TForm1::Button9Click() { ConnectLink(); }

int TForm1::ConnectLink() {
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
        SetPortAndBaudEnabled(false);
        PORT->setEnabled(false);
        Button9->setText("Disconnect");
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
    if (fieldsFit) link.Open(timeoutMs);

    if (!link.tcpOpen && !link.serialOpen) {
        ShowMessage("Can't connect !!!!", "Error", MsgIcon::Error, MsgButtons::Ok);
        Timer1->stop();
        SetConnectControlsEnabled(true);
        return -1;
    }
    if (link.tcpOpen) RecordIpHistory();
    Button9->setText("Disconnect");
    if (PageControl1->currentWidget() == HyperTerminal) Timer4->start();
    return 1;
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
    Button9->setText("Connect");
    SetConnectControlsEnabled(true);
    NcuLinkActive = 0;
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
        Button9->setEnabled(true);
        PORT->setEnabled(true);
    }
    SelectQJFamily();
}

void TForm1::IPChange() { Label15->setText(QString::number(IP->currentIndex())); }

void TForm1::RoutingBoxClick(QCheckBox* box) {
    // Commands take another route now, so an open direct link is closed.
    if (link.tcpOpen || link.serialOpen) {
        link.Close();
        CloseLinkComponents();
        Button9->setText("Connect");
        for (QWidget* w : std::initializer_list<QWidget*>{RadioGroup1, IP, Label3, ComboBox2, Label1, ComboBox4})
            w->setEnabled(true);
        Pause(100);
    }
    if (box->isChecked()) {
        for (QCheckBox* other : {RIZ_CheckBox, MTZ2000_CheckBox, NCU_CheckBox})
            if (other != box) other->setChecked(false);
    }
    if (NCU_CheckBox->isChecked()) {
        RadioGroup1->SetItemIndex(kModeTcp);
        SetPortAndBaudEnabled(false);
    } else {
        SetPortAndBaudEnabled(true);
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
        SetPortAndBaudEnabled(false);
        PORT->setEnabled(false);
    } else {
        SetPortAndBaudEnabled(true);
        PORT->setEnabled(true);
    }
}

void TForm1::TCPIP_ConverterClick() {
    if (!TCPIP_Converter->isChecked()) {
        RIZ_CheckBox->setChecked(false);
        MTZ2000_CheckBox->setChecked(false);
        NCU_CheckBox->setChecked(false);
        GroupBox9->hide();
    } else if (rgModelSelect->ItemIndex() == models::kFamilyQJR) {
        GroupBox9->show();
    }
}

void TForm1::Button2Click() {
    link.Close();
    close();
}
