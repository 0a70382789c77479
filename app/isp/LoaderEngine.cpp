// The loader-based update engine: arming, Timer3's dispatch and what the serial
// and the TCP/IP runs share (the open step, building frames, progress, ending a
// run). The steps themselves are in LoaderSerialRun.cpp and LoaderTcpRun.cpp.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <exception>
#include <memory>

#include "app/TForm1.h"
#include "comm/TComm.h"
#include "isp/LoaderFiles.h"
#include "isp/LoaderFrames.h"
#include "isp/UpdateRoute.h"
#include "isp/LoaderRun.h"
#include "platform/Interruption.h"
#include "toolkit/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TCGauge.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr uint8_t kArmed = 3;
constexpr uint8_t kSerialOpenStep = 51;
constexpr uint8_t kTcpOpenStep = 151;
// The device needs the port quiet for a moment after the link let go of it.
constexpr int kReleaseMs = 500;
// Timer3's pace while a step waits for a box or for message processing.
constexpr int kParkedTickMs = 100;


bool IsSerialStep(uint8_t s) { return s == 11 || (s >= 51 && s <= 68); }
bool IsTcpStep(uint8_t s) { return s == 111 || s == 112 || (s >= 151 && s <= 161); }

// The serial component takes over the port the link uses: the box's text, which the
// component resolves exactly as the link does (ZENTRUP_COMn, the port map, ttyS), so
// a mapped COM30 is COM30 for both. A COM name goes under the component's spelling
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
    Loader->LoaderArmed = kArmed;
    Button5->setEnabled(false);
    Loader->LoaderBlockSize = kLoaderBlockSize;
    return true;
}

bool TForm1::ArmLoaderSerial() {
    if (!StartLoaderArming()) return false;

    // The serial component takes the port over from the link.
    link.Close();
    Comm1->Close();
    ClientSocket1->Close();
    Pause(kReleaseMs);
    if (!LoaderRunStillWanted(*this)) return false;
    const QString name = SerialComponentPortName(ComboBox2->currentText());
    Comm1->SetDeviceName(name);
    Label14->setText(name);
    try {
        Comm1->Open();
    } catch (const std::exception& e) {
        // The port is there but cannot be set up: nothing can be sent through it.
        ShowException(e.what());
        EndLoaderRunWithoutHandOver();
        return false;
    }
    // A port that does not open at all leaves the component closed: the run goes on
    // and finds no answers, which leads to the command upload on the link. The
    // technician learns why, as from a connect that failed.
    if (!Comm1->Enabled()) ShowConnectFailureReason(Comm1->OpenFailure().target, Comm1->OpenFailure().reason);
    Loader->LoaderRetries = 0;
    Loader->LoaderState = kSerialOpenStep;
    SetTimer3Interval(1);
    Timer3->start();
    return true;
}

bool TForm1::ArmLoaderTcp() {
    if (!StartLoaderArming()) return false;

    DisconnectLink();
    Pause(kReleaseMs);
    if (!LoaderRunStillWanted(*this)) return false;
    if (!IP->currentText().isEmpty() && !PORT->Text().isEmpty()) {
        uint16_t port = 0;
        if (!TcpPortValue(&port)) {  // its message is shown
            EndLoaderRunWithoutHandOver();
            return false;
        }
        ClientSocket1->Host = IP->currentText();
        ClientSocket1->Port = port;
        // The run's state is set before the socket opens: an error the socket
        // reports from inside Open moves it to its end state, which must stand.
        Loader->TcpConnected = 0;
        Loader->LoaderRetries = 0;
        Loader->LoaderState = kTcpOpenStep;
        SetTimer3Interval(2 * LoaderResponseMs());
        Timer3->start();
        // Connects in the background; the connect event starts the first step at once.
        ClientSocket1->Open();
        return true;
    }
    ShowMessage("IP Or Port Number Is Space !", "TCP/IP Error No.1", MsgIcon::Error);
    CloseOperationNcu();
    Timer3->stop();
    // No run was started: it goes, so no socket event may wake the engine.
    ReleaseLoaderRun();
    return false;
}

// ---- Dispatch ------------------------------------------------------------------

void TForm1::Timer3Timer() {
    // Ticks that arrive while a step processes messages or shows a box wait for it,
    // and meanwhile the timer ticks slowly: there is nothing to do until it returns.
    const OperationStep step(Operation);
    if (!step) {
        if (!Timer3Parked && Timer3->interval() < kParkedTickMs) {
            Timer3Parked = true;
            Timer3->setInterval(kParkedTickMs);
        }
        return;
    }
    RunLoaderStep();
    ResumeTimer3();
}

void TForm1::ResumeTimer3() {
    if (!Timer3Parked) return;
    Timer3Parked = false;
    // The interval the steps (and socket events) asked for meanwhile.
    Timer3->setInterval(Timer3Wanted);
}

void TForm1::RunLoaderStep() {
    if (!Loader) return;  // no run is held
    // A stop asked for from outside (zentrup-cli's Ctrl-C) ends the run before its
    // next step, whenever it came: also before the run existed, when nobody was
    // there yet to end it. Nothing more goes to the device, and no hand-over.
    if (interruption::Requested()) {
        EndLoaderRunWithoutHandOver();
        return;
    }
    const uint8_t state = Loader->LoaderState;
    try {
        if (IsSerialStep(state))
            RunLoaderSerialStep();
        else if (IsTcpStep(state))
            RunLoaderTcpStep();
    } catch (const std::exception& e) {
        // A step that failed would fail again on every tick: the run ends here.
        ShowException(e.what());
        EndLoaderRunWithoutHandOver();
    }
}

void TForm1::SetTimer3Interval(int ms) {
    Timer3Wanted = ms;
    // Qt restarts a running timer's period on a new interval, as the engine expects.
    if (!Timer3Parked) Timer3->setInterval(ms);
}

int TForm1::LoaderResponseMs() const { return CSpinEdit3->Value(); }

// ---- The open step -------------------------------------------------------------

TForm1::LoaderOpenResult TForm1::OpenLoaderFiles() {
    if (Edit2->text() == "*.BIN") return LoaderOpenResult::FileNameError;
    // A board variant without a loader keeps the path of the previous run.
    const QString name = LoaderFileName(PCB_Model->ItemIndex());
    const QStringList folders = LoaderFolders(ProgramDirectory);
    const QString found = FindLoaderFile(folders, name);
    if (!name.isEmpty()) LoaderFilePath = found.isEmpty() ? ProgramDirectory + name : found;
    LoaderRun& run = *Loader;
    // Whatever this run had open is not read again.
    run.LoaderFile.reset();
    run.ImageFile.reset();

    auto loader = std::make_unique<QFile>(LoaderFilePath);
    if (LoaderFilePath.isEmpty() || !loader->open(QIODevice::ReadOnly)) {
        // The box only says the loader failed; the status bar tells the technician
        // which file the tool looked for and where, or why it could not read it.
        if (!name.isEmpty() && found.isEmpty()) ShowStatusText(LoaderNotFoundText(name, folders));
        else if (!LoaderFilePath.isEmpty()) ShowStatusText(LoaderUnreadableText(LoaderFilePath, loader->errorString()));
        run.LoaderFileOpened = false;
        return LoaderOpenResult::LoaderMissing;
    }
    run.LoaderFile = std::move(loader);
    run.LoaderFileOpened = true;
    // A notice of an earlier run about its loader no longer holds.
    if (StatusText().startsWith(QLatin1String(kLoaderNoticePrefix))) ShowStatusText(QString());

    auto image = std::make_unique<QFile>(Edit1->text());
    if (!image->open(QIODevice::ReadOnly)) return LoaderOpenResult::ImageMissing;
    run.ImageFile = std::move(image);

    run.ImageSize = CapLoaderImageSize(run.ImageFile->size());
    run.LoaderTotal = run.ImageSize;
    run.LoaderFileSize = CapLoaderFileSize(run.LoaderFile->size());
    run.LoaderTotal += run.LoaderFileSize;
    run.LoaderFullBlocks = run.LoaderFileSize / kLoaderBlockSize;
    // The bar starts; nothing has gone to the device yet.
    ReportUpdateProgress(UpdateStage::Loader, 0);
    run.LoaderRetries = 0;
    return LoaderOpenResult::Opened;
}

void TForm1::CloseLoaderFile() {
    if (Loader) Loader->LoaderFile.reset();
}

void TForm1::CloseImageFile() {
    if (Loader) Loader->ImageFile.reset();
}

// ---- Frames ----------------------------------------------------------------------

bool TForm1::LoaderFrameHeaderNow(bool wide, LoaderFrameHeader* header) {
    uint32_t id = 0;
    if (!DeviceIdValue(&id)) return false;  // the conversion message is shown
    header->kind = wide ? LoaderFrameKind::Wide : LoaderFrameKind::Narrow;
    header->address = static_cast<uint8_t>(id & 0xFF);
    header->sequence = ++LoaderFrame[1];
    return true;
}

size_t TForm1::BuildLoaderIspEnter(bool wide) {
    LoaderFrameHeader header;
    if (!LoaderFrameHeaderNow(wide, &header)) return 0;
    // The long form, with the image's firmware code for the families whose loader
    // wants it, exists only as a WideFrame.
    const uint8_t* code = wide && IsFirmwareCodeFamily(rgModelSelect->ItemIndex()) ? FirmwareCodeBlock : nullptr;
    return BuildIspEnter(LoaderFrame, sizeof LoaderFrame, header, code);
}

size_t TForm1::BuildLoaderIspLength(bool wide, uint8_t target, uint32_t size) {
    LoaderFrameHeader header;
    if (!LoaderFrameHeaderNow(wide, &header)) return 0;
    return BuildIspLength(LoaderFrame, sizeof LoaderFrame, header, target, size);
}

size_t TForm1::BuildLoaderIspMode(bool wide) {
    LoaderFrameHeader header;
    if (!LoaderFrameHeaderNow(wide, &header)) return 0;
    return BuildIspMode(LoaderFrame, sizeof LoaderFrame, header);
}

size_t TForm1::BuildNextLoaderBlock(bool wide, QFile* file, uint8_t target, uint32_t size, bool* full) {
    const LoaderRun& run = *Loader;
    const LoaderBlock block = NextLoaderBlock(size, run.LoaderOffset, run.LoaderBlockNo, run.LoaderFullBlocks);
    uint8_t bytes[kLoaderBlockSize];
    // A block is only sent whole: a file that changed or failed under the run would
    // put other bytes into the device than the ones it was checked with.
    const bool readOk = block.bytes <= sizeof bytes && file && file->seek(run.LoaderOffset) &&
                        file->read(reinterpret_cast<char*>(bytes), block.bytes) == block.bytes;
    if (!readOk) {
        ShowMessage("Read file data error !!!", "ERROR", MsgIcon::Error);
        return 0;
    }
    LoaderFrameHeader header;
    if (!LoaderFrameHeaderNow(wide, &header)) return 0;
    *full = block.full;
    return BuildIspBlock(LoaderFrame, sizeof LoaderFrame, header, target, run.LoaderBlockNo, bytes, block.bytes);
}

// After each block the device took, of the loader or of the image.
void TForm1::SetLoaderProgress(uint32_t percent) {
    UpdateImageSent = true;
    ReportUpdateProgress(UpdateStage::Loader, static_cast<int>(percent));
}

// ---- Ending a run -------------------------------------------------------------------

void TForm1::EndLoaderRunWithoutHandOver() {
    Timer3->stop();
    // The run goes first, with its files: no socket event that the closing below
    // may raise finds an armed engine.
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
    Loader = std::make_unique<LoaderRun>();
    LoaderOperation = OperationScope::Hold(Operation);
}

void TForm1::ReleaseLoaderRun() {
    Loader.reset();
    LoaderOperation.Release();
}

const LoaderRun& TForm1::LoaderRunNow() const {
    static const LoaderRun idle;
    return Loader ? *Loader : idle;
}
