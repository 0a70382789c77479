// The window's side of the loader-based update: arming it on the serial port or
// over TCP/IP (the whole update's request read from the controls once, the image
// the device takes after its loader checked before), Timer3's tick that shows the
// ended run's outcome, and ending a run early.
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "app/TForm1.h"
#include "app/isp/LoaderRunner.h"
#include "app/isp/WindowUpdateHost.h"
#include "route/Route.h"
#include "comm/TComm.h"
#include "isp/FirmwareCode.h"
#include "isp/LoaderFiles.h"
#include "isp/UpdateRoute.h"
#include "platform/Interruption.h"
#include "platform/Pause.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {
// Board variant 3 speaks NarrowFrame on its serial line; the others WideFrame.
constexpr int kNarrowBoard = 3;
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

bool TForm1::ArmLoaderSerial() { return ArmLoader(UpdateRoute::LoaderSerial); }

bool TForm1::ArmLoaderTcp() { return ArmLoader(UpdateRoute::LoaderTcp); }

bool TForm1::ArmLoader(UpdateRoute procedure) {
    const bool tcp = procedure == UpdateRoute::LoaderTcp;
    if (!StartLoaderArming()) return false;
    if (tcp && (IP->currentText().isEmpty() || PORT->Text().isEmpty())) {
        DisconnectLink();
        ShowMessage("IP Or Port Number Is Space !", "TCP/IP Error No.1", MsgIcon::Error);
        CloseOperationNcu();
        Timer3->stop();
        // No run was started: it goes.
        ReleaseLoaderRun();
        return false;
    }
    uint16_t port = 0;
    std::optional<FirmwareUpdateRequest> request;
    if ((tcp && !TcpPortValue(&port)) || !(request = LoaderUpdateRequestNow(procedure))) {  // its message is shown
        EndLoaderRunWithoutHandOver();
        return false;
    }
    // Before the device is switched into its loader: what it runs (the model check
    // has just read it). A device that already runs the expected version is left
    // alone: the update ends here with its verdict.
    if (AskBeforeUpdate(*request)) {
        RunUpdateHere(*request);
        Timer3->stop();
        ReleaseLoaderRun();
        return false;
    }
    // The loader's line takes the port or the address over from the link.
    WindowUpdateHost host(*this, *request, Loader->StopSignal());
    std::unique_ptr<LoaderLine> line = host.TakeLoaderLine(tcp);
    // Letting go of the link processes messages: a close meanwhile has ended the run.
    if (!Loader) return false;
    if (!line) {
        EndLoaderRunWithoutHandOver();
        return false;
    }
    Loader->Start(RouteNow(), std::move(*request), std::move(line), UpdateLink);
    return true;
}

std::optional<FirmwareUpdateRequest> TForm1::LoaderUpdateRequestNow(UpdateRoute procedure) {
    const bool tcp = procedure == UpdateRoute::LoaderTcp;
    std::optional<LoaderUpdateRequest> loader = LoaderRequestNow(tcp);
    if (!loader) return std::nullopt;
    std::optional<FirmwareUpdateRequest> request = UpdateRequestNow(procedure);
    if (!request) return std::nullopt;
    request->loader = std::move(*loader);
    std::optional<CommandUploadRequest> upload = CommandUploadRequestNow();
    if (!upload) return std::nullopt;
    request->upload = std::move(*upload);
    return request;
}

// ---- The run's end -------------------------------------------------------------

void TForm1::Timer3Timer() {
    // A tick inside a box of the run, or inside the end state, has nothing to do.
    if (!Loader || !Loader->Finished() || Loader->ending) return;
    Loader->ending = true;
    Loader->StopAndWait();
    Timer3->stop();
    const FirmwareUpdateOutcome outcome = Loader->Outcome();
    LastLoaderOutcome = outcome.loader;
    ShowUpdateOutcome(outcome);
    // The run and its hand-over have ended: the window is free again.
    ReleaseLoaderRun();
}

void TForm1::EndLoaderRunWithoutHandOver() {
    Timer3->stop();
    // The run ends first, at its next wait or send: nothing more goes to the device.
    if (Loader) {
        Loader->StopAndWait();
        if (!Loader->ending && Loader->Finished()) {
            LastLoaderOutcome = Loader->Outcome().loader;
            LastUpdate = Loader->Outcome();
        }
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
