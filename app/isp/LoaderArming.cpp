// The window's side of the loader-based update: arming it on the serial port or
// over TCP/IP (the request read from the controls once), Timer3's tick that takes
// the ended run to its end state, and ending a run without handing over.
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <memory>

#include "app/TForm1.h"
#include "app/isp/LoaderRunner.h"
#include "comm/TComm.h"
#include "isp/FirmwareCode.h"
#include "isp/LoaderFiles.h"
#include "isp/LoaderSerialLine.h"
#include "isp/LoaderTcpLine.h"
#include "isp/UpdateRoute.h"
#include "platform/Interruption.h"
#include "platform/PortNames.h"
#include "platform/Pause.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {
// The device needs the port quiet for a moment after the link let go of it.
constexpr int kReleaseMs = 500;
// Board variant 3 speaks NarrowFrame on its serial line; the others WideFrame.
constexpr int kNarrowBoard = 3;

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

// Letting go of the link processes messages: a stop noticed there has ended the run
// already, and one asked for meanwhile ends it now, before the device is touched.
bool LoaderRunStillWanted(TForm1& form) {
    if (form.Loader && !interruption::Requested()) return true;
    if (form.Loader) form.EndLoaderRunWithoutHandOver();
    return false;
}
}  // namespace

// ---- Arming ------------------------------------------------------------------

bool TForm1::StartLoaderArming() {
    // After a stop nothing is armed: the device is not switched into its loader.
    if (interruption::Requested()) return false;
    // The run holds the window from here to the end of its hand-over.
    BeginLoaderRun();
    if (!UpdatePending) BeginUpdateReport();
    Timer1->start();
    Button5->setEnabled(false);
    return true;
}

std::optional<LoaderUpdateRequest> TForm1::LoaderRequestNow(bool tcp) {
    uint32_t id = 0;
    if (!DeviceIdValue(&id)) return std::nullopt;  // the conversion message is shown
    LoaderUpdateRequest request;
    request.wideFrames = tcp || PCB_Model->ItemIndex() != kNarrowBoard;
    request.address = static_cast<uint8_t>(id & 0xFF);
    request.responseMs = CSpinEdit3->Value();
    if (IsFirmwareCodeFamily(rgModelSelect->ItemIndex())) {
        std::array<uint8_t, kFirmwareCodeBlockSize> code{};
        std::copy(std::begin(FirmwareCodeBlock), std::end(FirmwareCodeBlock), code.begin());
        request.firmwareCode = code;
    }
    request.fileNameError = Edit2->text() == "*.BIN";
    request.boardVariant = PCB_Model->ItemIndex();
    request.programDirectory = ProgramDirectory;
    request.loaderFolders = LoaderFolders(ProgramDirectory);
    // The image the update read when its press began, as it was checked: the run
    // sends these bytes whatever becomes of the file meanwhile, and so does the
    // command upload it hands over to.
    const ImageFile image = ImageOfUpdate();
    request.imagePath = image.path;
    if (image.read != ImageFile::Read::OpenFailed) request.image = std::vector<uint8_t>(image.bytes.begin(), image.bytes.end());
    request.clearLoaderNotice = StatusText().startsWith(QLatin1String(kLoaderNoticePrefix));
    request.socketErrorCaption = QString::fromUtf8(kMainCaption);
    return request;
}

bool TForm1::ArmLoaderSerial() {
    if (!StartLoaderArming()) return false;

    // The loader's line takes the port over from the link.
    link.Close();
    Comm1->Close();
    ClientSocket1->Close();
    Pause(kReleaseMs);
    if (!LoaderRunStillWanted(*this)) return false;
    const QString name = SerialComponentPortName(ComboBox2->currentText());
    Label14->setText(name);
    std::optional<LoaderUpdateRequest> request = LoaderRequestNow(false);
    if (!request) {
        EndLoaderRunWithoutHandOver();
        return false;
    }
    auto line = std::make_unique<LoaderSerialLine>(Loader->StopSignal());
    const std::string path = ResolveSerialPortName(name.toStdString());
    // A port that does not open leaves the run without a line: it finds no answers,
    // which leads to the command upload on the link. The technician learns why, as
    // from a connect that failed.
    if (!line->Open(path))
        ShowConnectFailureReason(path.empty() ? name : QString::fromStdString(path), line->FailureReason());
    Loader->Start(std::move(line), std::move(*request), LoaderLink);
    return true;
}

bool TForm1::ArmLoaderTcp() {
    if (!StartLoaderArming()) return false;

    DisconnectLink();
    Pause(kReleaseMs);
    if (!LoaderRunStillWanted(*this)) return false;
    if (!IP->currentText().isEmpty() && !PORT->Text().isEmpty()) {
        uint16_t port = 0;
        std::optional<LoaderUpdateRequest> request;
        if (!TcpPortValue(&port) || !(request = LoaderRequestNow(true))) {  // its message is shown
            EndLoaderRunWithoutHandOver();
            return false;
        }
        // Connects on the run's thread; the device is given twice its response time.
        Loader->Start(std::make_unique<LoaderTcpLine>(IP->currentText(), port, Loader->StopSignal()),
                      std::move(*request), LoaderLink);
        return true;
    }
    ShowMessage("IP Or Port Number Is Space !", "TCP/IP Error No.1", MsgIcon::Error);
    CloseOperationNcu();
    Timer3->stop();
    // No run was started: it goes.
    ReleaseLoaderRun();
    return false;
}

// ---- The run's end -------------------------------------------------------------

void TForm1::Timer3Timer() {
    // A tick inside a box of the run, or inside the end state, has nothing to do.
    if (!Loader || !Loader->Finished() || Loader->ending) return;
    Loader->ending = true;
    Loader->StopAndWait();
    LastLoaderOutcome = Loader->Outcome();
    const bool serial = Loader->Kind() == LoaderLineKind::Serial;
    if (LastLoaderOutcome.bytesSent) UpdateImageSent = true;
    switch (LastLoaderOutcome.end) {
    case LoaderOutcome::End::Stopped:
        EndLoaderRunWithoutHandOver();
        return;
    case LoaderOutcome::End::ReleaseOnly:
    case LoaderOutcome::End::HandOver:
        if (serial)
            LoaderSerialEnd();
        else
            LoaderTcpEnd();
        return;
    }
}

void TForm1::EndLoaderRunWithoutHandOver() {
    Timer3->stop();
    // The run ends first, at its next wait or send: nothing more goes to the device.
    if (Loader) {
        Loader->StopAndWait();
        if (!Loader->ending) LastLoaderOutcome = Loader->Outcome();
        if (Loader->Outcome().bytesSent) UpdateImageSent = true;
    }
    Loader.reset();
    Comm1->Close();
    ClientSocket1->Close();
    link.Close();
    // The run took the link down: the window is disconnected now.
    NcuLinkActive = 0;
    ShowConnectRow();
    SetConnectControlsEnabled(true);
    ReleaseLoaderRun();
}

void TForm1::BeginLoaderRun() {
    Loader = std::make_unique<LoaderRunner>(*this);
    LoaderOperation = OperationScope::Hold(Operation);
}

void TForm1::ReleaseLoaderRun() {
    Loader.reset();
    LoaderOperation.Release();
}

bool TForm1::LoaderRunning() const { return Loader != nullptr; }
