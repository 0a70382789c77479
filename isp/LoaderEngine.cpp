// The loader-based update engine: arming, Timer3's dispatch and what the serial
// and the TCP/IP runs share (the open step, building frames, progress, ending a
// run). The steps themselves are in LoaderSerialRun.cpp and LoaderTcpRun.cpp.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <exception>

#include "app/TForm1.h"
#include "app/ToolApplication.h"
#include "comm/TComm.h"
#include "isp/LoaderFiles.h"
#include "isp/LoaderFrames.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/Pause.h"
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
// The families whose loader wants the firmware code block with IspEnter.
constexpr int kCodeBlockModels[] = {23, 30, 31, 38};


bool IsSerialStep(uint8_t s) { return s == 11 || (s >= 51 && s <= 68); }
bool IsTcpStep(uint8_t s) { return s == 111 || s == 112 || (s >= 151 && s <= 161); }
}  // namespace

// ---- Arming ------------------------------------------------------------------

bool TForm1::ArmLoaderSerial() {
    // The run holds the window from here to the end of its hand-over.
    LoaderOperation = OperationScope::Hold(Operation);
    Timer1->start();
    LoaderArmed = kArmed;
    Button5->setEnabled(false);
    LoaderBlockSize = kLoaderBlockSize;
    LoaderTotal = 0;
    LoaderFileOpened = false;

    // The serial component takes the port over from the link.
    link.Close();
    Comm1->Close();
    ClientSocket1->Close();
    Pause(kReleaseMs);
    const QString typed = ComboBox2->currentText();
    const QString name = typed.startsWith('/') ? typed : QString("Com%1").arg(ComboBox2->currentIndex() + 1);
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
    // and finds no answers, which leads to the command upload on the link.
    LoaderRetries = 0;
    LoaderState = kSerialOpenStep;
    SetTimer3Interval(1);
    Timer3->start();
    return true;
}

bool TForm1::ArmLoaderTcp() {
    // The run holds the window from here to the end of its hand-over.
    LoaderOperation = OperationScope::Hold(Operation);
    Timer1->start();
    LoaderArmed = kArmed;
    Button5->setEnabled(false);
    LoaderBlockSize = kLoaderBlockSize;
    LoaderTotal = 0;
    LoaderFileOpened = false;

    DisconnectLink();
    Pause(kReleaseMs);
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
        TcpConnected = 0;
        LoaderRetries = 0;
        LoaderState = kTcpOpenStep;
        SetTimer3Interval(2 * LoaderResponseMs());
        Timer3->start();
        // Connects in the background; the connect event starts the first step at once.
        ClientSocket1->Open();
        return true;
    }
    ShowMessage("IP Or Port Number Is Space !", "TCP/IP Error No.1", MsgIcon::Error);
    if (NCU_CheckBox->isChecked() && NcuConnectionOpen()) DisconnectNcu();
    Timer3->stop();
    LoaderArmed = 0;  // no run was started, so no socket event may wake the engine
    LoaderOperation.Release();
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
    const uint8_t state = LoaderState;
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
    if (!name.isEmpty()) LoaderFilePath = ProgramDirectory + name;
    // Whatever an earlier run left open is not read again.
    CloseLoaderFile();
    CloseImageFile();

    auto* loader = new QFile(LoaderFilePath, this);
    if (LoaderFilePath.isEmpty() || !loader->open(QIODevice::ReadOnly)) {
        delete loader;
        LoaderFileOpened = false;
        return LoaderOpenResult::LoaderMissing;
    }
    LoaderFile = loader;
    LoaderFileOpened = true;

    auto* image = new QFile(Edit1->text(), this);
    if (!image->open(QIODevice::ReadOnly)) {
        delete image;
        return LoaderOpenResult::ImageMissing;
    }
    ImageFile = image;

    ImageSize = CapLoaderImageSize(ImageFile->size());
    LoaderTotal = ImageSize;
    LoaderFileSize = CapLoaderFileSize(LoaderFile->size());
    LoaderTotal += LoaderFileSize;
    LoaderFullBlocks = LoaderFileSize / kLoaderBlockSize;
    SetLoaderProgress(0);
    LoaderRetries = 0;
    return LoaderOpenResult::Opened;
}

void TForm1::CloseLoaderFile() {
    delete LoaderFile;
    LoaderFile = nullptr;
}

void TForm1::CloseImageFile() {
    delete ImageFile;
    ImageFile = nullptr;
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

bool TForm1::LongIspEnterModel() const {
    const int model = rgModelSelect->ItemIndex();
    for (int m : kCodeBlockModels)
        if (m == model) return true;
    return false;
}

size_t TForm1::BuildLoaderIspEnter(bool wide) {
    LoaderFrameHeader header;
    if (!LoaderFrameHeaderNow(wide, &header)) return 0;
    // The long form exists only as a WideFrame.
    const uint8_t* code = wide && LongIspEnterModel() ? FirmwareCodeBlock : nullptr;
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
    const LoaderBlock block = NextLoaderBlock(size, LoaderOffset, LoaderBlockNo, LoaderFullBlocks);
    uint8_t bytes[kLoaderBlockSize];
    // A block is only sent whole: a file that changed or failed under the run would
    // put other bytes into the device than the ones it was checked with.
    const bool readOk = block.bytes <= sizeof bytes && file && file->seek(LoaderOffset) &&
                        file->read(reinterpret_cast<char*>(bytes), block.bytes) == block.bytes;
    if (!readOk) {
        ShowMessage("Read file data error !!!", "ERROR", MsgIcon::Error);
        return 0;
    }
    LoaderFrameHeader header;
    if (!LoaderFrameHeaderNow(wide, &header)) return 0;
    *full = block.full;
    return BuildIspBlock(LoaderFrame, sizeof LoaderFrame, header, target, LoaderBlockNo, bytes, block.bytes);
}

void TForm1::SetLoaderProgress(uint32_t percent) { CGauge2->SetProgress(static_cast<int>(percent)); }

// ---- Ending a run -------------------------------------------------------------------

void TForm1::EndLoaderRunWithoutHandOver() {
    Timer3->stop();
    LoaderState = 0;
    LoaderArmed = 0;
    LoaderRetries = 0;
    Comm1->Close();
    ClientSocket1->Close();
    TcpConnected = 0;
    CloseLoaderFile();
    CloseImageFile();
    link.Close();
    // The run took the link down: the window is disconnected now.
    NcuLinkActive = 0;
    ShowConnectRow();
    SetConnectControlsEnabled(true);
    LoaderOperation.Release();
}
