#include "app/isp/WindowUpdateHost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "app/isp/WindowDatagramChannel.h"
#include "comm/TComm.h"
#include "isp/LoaderSerialLine.h"
#include "isp/LoaderTcpLine.h"
#include "isp/UploadTiming.h"
#include "link/LinkFieldText.h"
#include "maint/InitializeForms.h"
#include "platform/Interruption.h"
#include "platform/Pause.h"
#include "platform/PortNames.h"
#include "platform/StopEvent.h"
#include "toolkit/TCGauge.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/TStatusBar.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TNMUDP.h"
#include "toolkit/TRadioGroup.h"

namespace {
// The device needs the port quiet for a moment after the link let go of it, and
// again before the link takes it back from the loader's line.
constexpr int kReleaseMs = 500;
constexpr int kRelinkPauseMs = 500;
constexpr int kTcpReleaseMs = 100;
constexpr uint32_t kLinkConnectTimeoutMs = 5000;
// What the PORT box shows again after a network update: the device's command port.
const char* const kCommandPortText = "4660";

// The loader's serial line takes over the port the link uses: the box's text,
// resolved exactly as the link resolves it (ZENTRUP_COMn, the port map, ttyS), so a
// mapped COM30 is COM30 for both. A COM name is shown in the component's spelling
// ("Com30"); a device path, or a name that maps to nothing, stays as it is.
QString SerialComponentPortName(const QString& linkPort) {
    static const QRegularExpression comName(QStringLiteral("^com(\\d{1,3})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = comName.match(linkPort);
    return m.hasMatch() ? QStringLiteral("Com%1").arg(m.captured(1).toInt()) : linkPort;
}
}  // namespace

WindowUpdateHost::WindowUpdateHost(TForm1& form, const FirmwareUpdateRequest& request,
                                   std::shared_ptr<const StopEvent> loaderStop)
    : WindowHost(form), procedure_(request.procedure), deviceId_(request.deviceId), loaderStop_(std::move(loaderStop)) {}

WindowUpdateHost::~WindowUpdateHost() = default;

void WindowUpdateHost::Progress(int percent) { form_.ReportUpdateProgress(TForm1::UpdateStage::Image, percent); }

void WindowUpdateHost::LoaderProgress(int percent) {
    form_.ReportUpdateProgress(TForm1::UpdateStage::Loader, percent);
}

bool WindowUpdateHost::StopRequested() const {
    // The network update's steps stop only for the window's close; an interruption
    // ends each of its waits at once instead, and the steps run out their attempts.
    if (networkStage_) return form_.UdpTransferStopped;
    return (loaderStop_ && loaderStop_->Raised()) || interruption::Requested();
}

// The wait for a restarting device may take seconds: the window stays live in it
// (its progress, a stop), while the guard keeps every other operation out.
void WindowUpdateHost::RestartPause(int ms) { form_.Timer2Pause(ms); }

// ---- The command upload ---------------------------------------------------------

bool WindowUpdateHost::DeviceInLoader() {
    form_.Edit2->setText(QString());
    form_.ReadVersion(1);
    return form_.Edit2->text().size() <= 1;
}

void WindowUpdateHost::Reconnect() { form_.ConnectLink(); }

bool WindowUpdateHost::TakeUploadRate() {
    return form_.UploadKeepsLink() || form_.ReopenSerialLink(kUploadBaudItem);
}

void WindowUpdateHost::DropLink() { form_.DisconnectLink(); }

void WindowUpdateHost::SizeFallback(int model) {
    form_.Model16Fallback = 1;
    form_.FallbackModel = static_cast<uint8_t>(form_.rgModelSelect->ItemIndex());
    form_.rgModelSelect->SetItemIndex(model);
}

void WindowUpdateHost::BeginProgress() { form_.ProgressBar1->show(); }

void WindowUpdateHost::LinkState(const QString& text) { form_.Label3->setText(text); }

void WindowUpdateHost::AfterUpload(bool) {
    form_.CloseOperationNcu();
    if (form_.Model16Fallback == 1) {
        form_.rgModelSelect->SetItemIndex(form_.FallbackModel);
        form_.Model16Fallback = 0;
        form_.FallbackModel = 255;
    }
    if (!form_.UploadKeepsLink()) form_.ReopenSerialLink(form_.ComboBox4->currentIndex());
}

// ---- The verification's questions -------------------------------------------------

std::optional<DeviceIdentity> WindowUpdateHost::AskIdentity() {
    // The network update's device is asked at its IP address and command port.
    return procedure_ == UpdateRoute::NetworkUpdate ? form_.AskOverCommandPort(deviceId_)
                                                    : form_.AskDeviceIdentity(deviceId_);
}

bool WindowUpdateHost::BeginAskingAfter() {
    // Through a network control unit the verification is an operation of its own
    // on the unit: its connection is opened for it and closed after.
    throughUnit_ = form_.NcuLinkActive == 1 && form_.NCU_CheckBox->isChecked();
    // The network update closed the command link: the device is asked at its IP
    // address and command port again, on a connection opened for the wait.
    ownConnection_ = form_.VerifyOverCommandPort && !form_.LineOpen();
    if (!throughUnit_ && !ownConnection_ && !form_.LineOpen()) return false;
    if (throughUnit_) form_.NCU_Open();
    return true;
}

std::optional<DeviceIdentity> WindowUpdateHost::AskRestarted() { return form_.AskRestartedDevice(deviceId_); }

void WindowUpdateHost::EndAskingAfter() {
    if (throughUnit_) form_.CloseOperationNcu();
    if (ownConnection_) form_.link.Close();
    // A TCP device that did not come back leaves its link closed: the window says so.
    if (!ownConnection_ && !throughUnit_ && !form_.LineOpen()) form_.DisconnectLink();
}

// ---- The loader-based update ------------------------------------------------------

std::unique_ptr<LoaderLine> WindowUpdateHost::TakeLoaderLine(bool tcp) {
    if (!tcp) {
        // The loader's line takes the port over from the link.
        form_.link.Close();
        form_.Comm1->Close();
        form_.ClientSocket1->Close();
        Pause(kReleaseMs);
        // Letting go of the link processes messages: a stop asked for meanwhile ends
        // the update before the device is touched.
        if (StopRequested()) return nullptr;
        const QString name = SerialComponentPortName(form_.ComboBox2->currentText());
        form_.Label14->setText(name);
        auto line = std::make_unique<LoaderSerialLine>(loaderStop_.get());
        const std::string path = ResolveSerialPortName(name.toStdString());
        // A port that does not open leaves the run without a line: it finds no
        // answers, which leads to the command upload on the link. The technician
        // learns why, as from a connect that failed.
        if (!line->Open(path))
            form_.ShowConnectFailureReason(path.empty() ? name : QString::fromStdString(path), line->FailureReason());
        return line;
    }
    form_.DisconnectLink();
    Pause(kReleaseMs);
    if (StopRequested()) return nullptr;
    uint16_t port = 0;
    if (!form_.TcpPortValue(&port)) return nullptr;  // its message is shown
    // Connects on the run's thread; the device is given twice its response time.
    return std::make_unique<LoaderTcpLine>(form_.IP->currentText(), port, loaderStop_.get());
}

bool WindowUpdateHost::RelinkAfterLoader(bool tcp) {
    COM_Class& link = form_.link;
    form_.Comm1->Close();
    if (!tcp) {
        link.Close();
        Pause(kRelinkPauseMs);
        link.baudRate = form_.ComboBox4->currentText().toUInt();
        link.linkMode = LinkSerial;
        if (CopyLinkFieldText(link.portName, form_.ComboBox2->currentText())) link.Open(0);
        form_.ShowConnectRow();
        if (link.serialOpen) {
            form_.Label12->hide();
            return true;
        }
        ShowMessage("Can't connect !!!!!", "Error", MsgIcon::Error);
    } else {
        form_.DisconnectLink();
        link.linkMode = LinkTcp;
        const bool addressFits = CopyLinkFieldText(link.ipAddress, form_.IP->currentText());
        uint16_t port = 0;
        const bool portOk = form_.TcpPortValue(&port);
        link.tcpPort = port;
        if (addressFits && portOk) link.Open(kLinkConnectTimeoutMs);
        form_.ShowConnectRow();
        if (link.tcpOpen) {
            // Connected again: the link's settings are fixed while it is open.
            form_.SetConnectControlsEnabled(false);
            return true;
        }
        ShowMessage("Can't connect !!", "Error", MsgIcon::Error);
    }
    form_.ShowLinkOpenFailure();
    form_.SetConnectControlsEnabled(true);
    return false;
}

void WindowUpdateHost::LoaderLetGo() {
    // The run took the link down: the window is disconnected now.
    form_.Comm1->Close();
    form_.ClientSocket1->Close();
    form_.link.Close();
    form_.NcuLinkActive = 0;
    form_.ShowConnectRow();
    form_.SetConnectControlsEnabled(true);
    if (procedure_ == UpdateRoute::LoaderTcp) Pause(kTcpReleaseMs);
}

bool WindowUpdateHost::HandOverImage(CommandUploadRequest& upload) {
    // Neither the retry count nor the gauge is part of this upload's display.
    form_.Label7->hide();
    form_.CGauge1->SetForeColor(Qt::blue);
    form_.StatusBar1->SetPanelText(0, QString());
    if (!form_.PrepareUploadImage(upload.model)) return false;
    form_.TakeUploadImage(upload);
    return true;
}

bool WindowUpdateHost::HandOverImage(NetworkTransferRequest& network) {
    return form_.PrepareNetworkRequest(&network);
}

// ---- The network update ------------------------------------------------------------

DatagramChannel* WindowUpdateHost::UpdateChannel() {
    if (procedure_ == UpdateRoute::LoaderTcp) {
        // After the loader the link points at the device again, not connected: the
        // device takes its image on its update port.
        form_.Comm1->Close();
        form_.DisconnectLink();
        form_.link.linkMode = LinkTcp;
        CopyLinkFieldText(form_.link.ipAddress, form_.IP->currentText());
        uint16_t port = 0;
        form_.TcpPortValue(&port);
        form_.link.tcpPort = port;
    }
    form_.UdpTransferStopped = false;
    networkStage_ = true;
    channel_ = std::make_unique<WindowDatagramChannel>(form_);
    return channel_.get();
}

void WindowUpdateHost::LeaveCommandLink() {
    if (form_.LinkConnected()) form_.ConnectLink();
}

void WindowUpdateHost::AfterNetworkTransfer() {
    networkStage_ = false;
    ProcessMessages();
    form_.NMUDP1->Close();
    form_.ShowConnectRow();
    form_.PORT->SetText(kCommandPortText);
}

// ---- Initialize after the update ------------------------------------------------------

MsgResult WindowUpdateHost::AskInitialize() {
    form_.la_Initial->setText(" ");
    const MsgResult answer = FirmwareUpdateHost::AskInitialize();
    if (answer != MsgResult::Ok) {
        form_.InitializeDeclined = true;
        form_.la_Initial->setText(kInitializeDeclinedText);
    }
    return answer;
}

bool WindowUpdateHost::BeginInitialize() {
    // Through a network control unit every operation opens its own connection.
    if (form_.NcuLinkActive == 1) form_.NCU_Open();
    return form_.RequireOpenLine();
}

void WindowUpdateHost::EndInitialize(const InitializeResult& result) {
    // The text form's own boxes end the flow where they were shown.
    if (result.outcome == InitializeOutcome::Ended) return;
    if (result.initialStart) form_.la_Initial->setText(kInitialStartText);
    if (result.outcome == InitializeOutcome::Failed) form_.SetControlEnabled(form_.btnReadVersion, true);
    form_.CloseOperationNcu();
}
