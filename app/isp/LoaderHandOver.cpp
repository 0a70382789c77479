// The end states of the loader-based update, on the window's thread once the run
// has ended: the serial run reconnects the link at the user's rate and hands the
// image to the command upload; the TCP/IP run hands it to the network update
// (loaders from 2016 on) or to the command upload over the link, or, when nothing
// of the device's was touched, only lets go.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "comm/TComm.h"
#include "isp/LoaderFiles.h"
#include "link/LinkFieldText.h"
#include "platform/Pause.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr int kRelinkPauseMs = 500;
constexpr int kReleasePauseMs = 100;
constexpr uint32_t kLinkConnectTimeoutMs = 5000;
}  // namespace

void TForm1::LoaderSerialEnd() {
    Comm1->Close();
    link.Close();
    Pause(kRelinkPauseMs);
    link.baudRate = ComboBox4->currentText().toUInt();
    link.linkMode = LinkSerial;
    if (CopyLinkFieldText(link.portName, ComboBox2->currentText())) link.Open(0);
    ShowConnectRow();
    if (link.serialOpen) {
        Label12->hide();
        // The device's loader (or its boot loader) now takes the image by commands.
        UploadByCommands();
    } else {
        ShowMessage("Can't connect !!!!!", "Error", MsgIcon::Error);
        ShowLinkOpenFailure();
        SetConnectControlsEnabled(true);
    }
    Timer3->stop();
    // The run and its hand-over have ended: the window is free again.
    ReleaseLoaderRun();
}

void TForm1::LoaderTcpEnd() {
    Comm1->Close();
    if (!LastLoaderOutcome.loaderOpened) {
        // Nothing of the device's was touched: release and make the connect row usable.
        link.Close();
        ClientSocket1->Close();
        ShowConnectRow();
        SetConnectControlsEnabled(true);
        Pause(kReleasePauseMs);
        ReleaseLoaderRun();
        return;
    }

    DisconnectLink();
    link.linkMode = LinkTcp;
    const bool addressFits = CopyLinkFieldText(link.ipAddress, IP->currentText());
    uint16_t port = 0;
    const bool portOk = TcpPortValue(&port);
    link.tcpPort = port;
    const int year = FileChangeYear(LastLoaderOutcome.loaderPath);
    if (HandOverToNetworkUpdate(RadioGroup1->ItemIndex() == kModeTcp, TCPIP_Converter->isChecked(), year)) {
        NetworkUpdate();
        // The update has ended here, whatever it reported.
    } else {
        if (addressFits && portOk) link.Open(kLinkConnectTimeoutMs);
        ShowConnectRow();
        if (link.tcpOpen) {
            // Connected again: the link's settings are fixed while it is open.
            SetConnectControlsEnabled(false);
            // The device's loader now takes the image by commands over the link.
            UploadByCommands();
        } else {
            ShowMessage("Can't connect !!", "Error", MsgIcon::Error);
            ShowLinkOpenFailure();
            SetConnectControlsEnabled(true);
        }
    }
    Timer3->stop();
    // The run and its hand-over have ended: the window is free again.
    ReleaseLoaderRun();
}
