// The serial run of the loader-based update on Comm1 (19200 baud, 8N1): the loader
// stage (steps 51-60), the direct stage for devices whose boot loader takes the
// image itself (61-68) and the end state 11, which reconnects the link at the
// user's rate and hands the image to the command upload.
//
// A send step writes one frame and gives the device its time to answer as the
// timer interval; the check step that follows reads what arrived in one go.
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "app/TForm1.h"
#include "comm/TComm.h"
#include "link/LinkFieldText.h"
#include "isp/LoaderFrames.h"
#include "isp/LoaderReply.h"
#include "toolkit/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TRadioGroup.h"

namespace {
// Board variant 3 speaks NarrowFrame on its serial line; the others WideFrame.
constexpr int kNarrowBoard = 3;
constexpr int kAttempts = 3;
// The boot loader erases its flash before it answers the direct stage's IspEnter.
constexpr int kDirectEnterExtraMs = 5000;
constexpr int kFirstEnterExtraMs = 1000;
// The device starts its loader after IspMode before the link may talk to it.
constexpr int kLoaderStartMs = 3000;
constexpr int kRelinkPauseMs = 500;

constexpr uint8_t kEnd = 11;
}  // namespace

LoaderAnswer TForm1::ReadLoaderSerialAnswer(uint8_t statusMask) {
    const int waiting = Comm1->InQueCount();
    if (waiting <= 0) return LoaderAnswer::None;
    uint8_t reply[kLoaderSerialReplyBuffer];
    if (static_cast<size_t>(waiting) > sizeof reply) {
        // Far more than an answer: take it all off the line, it is no answer.
        for (int left = waiting; left > 0;) {
            const int got = Comm1->Read(reply, static_cast<unsigned long>(std::min<int>(left, sizeof reply)));
            if (got <= 0) break;
            left -= got;
        }
        return LoaderAnswer::None;
    }
    const int got = Comm1->Read(reply, static_cast<unsigned long>(waiting));
    if (got <= 0) return LoaderAnswer::None;
    return CheckLoaderReply(reply, static_cast<size_t>(got), LoaderLineKind::Serial, statusMask);
}

void TForm1::LoaderSerialStop(const QString& text, const QString& caption) {
    ShowMessage(text, caption, MsgIcon::Warning);
    EndLoaderRunWithoutHandOver();
}

void TForm1::RunLoaderSerialStep() {
    const int r = LoaderResponseMs();
    const bool wide = PCB_Model->ItemIndex() != kNarrowBoard;
    // Writes LoaderFrame (length n) and waits `waitMs` for the answer in `next`;
    // a frame that could not be built has ended the run already.
    auto send = [&](size_t n, uint8_t next, int waitMs) {
        if (n == 0) {
            EndLoaderRunWithoutHandOver();
            return;
        }
        Comm1->Write(LoaderFrame, static_cast<unsigned long>(n));
        Loader->LoaderState = next;
        SetTimer3Interval(waitMs);
    };
    auto goOn = [&](uint8_t next, int waitMs = 1) {
        Loader->LoaderState = next;
        SetTimer3Interval(waitMs);
    };

    switch (Loader->LoaderState) {
    case 51:
        switch (OpenLoaderFiles()) {
        case LoaderOpenResult::FileNameError:
            LoaderSerialStop("File Name Error !", "Update Warning No.1");
            return;
        case LoaderOpenResult::LoaderMissing:
            LoaderSerialStop("ISP Code Check Error !", "Update Warning No.2");
            return;
        case LoaderOpenResult::ImageMissing:
            // The direct stage would program an empty image.
            ShowMessage("open file error", Edit1->text(), MsgIcon::Error);
            EndLoaderRunWithoutHandOver();
            return;
        case LoaderOpenResult::Opened:
            goOn(52);
            return;
        }
        return;

    case 52:
        send(BuildLoaderIspEnter(wide), 53, r + kFirstEnterExtraMs);
        return;
    case 53:
        if (ReadLoaderSerialAnswer(kLoaderStatusFirstEnter) == LoaderAnswer::Good) {
            Loader->LoaderRetries = 0;
            Loader->LoaderOffset = 0;
            Loader->LoaderBlockNo = 0;
            goOn(54);
        } else {
            // No loader answers: the boot loader takes the image itself.
            CloseLoaderFile();
            Loader->LoaderRetries = 0;
            goOn(61);
        }
        return;

    case 54: {
        bool full = false;
        const size_t n = BuildNextLoaderBlock(wide, Loader->LoaderFile.get(), kLoaderTargetLoader,
                                              Loader->LoaderFileSize, &full);
        send(n, full ? 55 : 56, 2 * r);
        return;
    }
    case 55:
        if (ReadLoaderSerialAnswer(kLoaderStatusAll) == LoaderAnswer::Good) {
            Loader->LoaderRetries = 0;
            Loader->LoaderOffset += kLoaderBlockSize;
            ++Loader->LoaderBlockNo;
            SetLoaderProgress(LoaderProgressPercent(Loader->LoaderOffset, Loader->LoaderTotal));
            goOn(54);
        } else if (++Loader->LoaderRetries < kAttempts) {
            goOn(54);
        } else {
            LoaderSerialStop("ISP Code Program Error !", "Update Warning No.3");
        }
        return;
    case 56:
        if (ReadLoaderSerialAnswer(kLoaderStatusAll) == LoaderAnswer::Good) {
            Loader->LoaderRetries = 0;
            goOn(57);
        } else if (++Loader->LoaderRetries < kAttempts) {
            goOn(54);  // the last block again
        } else {
            LoaderSerialStop("ISP Code Program Error !", "Update Warning No.4");
        }
        return;

    case 57:
        send(BuildLoaderIspLength(wide, kLoaderTargetLoader, Loader->LoaderFileSize), 58, r);
        return;
    case 58:
        switch (ReadLoaderSerialAnswer(kLoaderStatusAll)) {
        case LoaderAnswer::Good:
            CloseLoaderFile();
            Loader->LoaderRetries = 0;
            goOn(59);
            return;
        case LoaderAnswer::Refused:
            // The loader refused its length: that is final, and reported as the
            // refusal and as the last failed attempt.
            CloseLoaderFile();
            ShowMessage("ISP Code Program Len Error !", "Update Warning No.5", MsgIcon::Warning);
            LoaderSerialStop("ISP Code Program Len Error !", "Update Warning No.5");
            return;
        case LoaderAnswer::None:
            if (++Loader->LoaderRetries < kAttempts)
                goOn(57);
            else
                LoaderSerialStop("ISP Code Program Len Error !", "Update Warning No.5");
            return;
        }
        return;

    case 59:
        send(BuildLoaderIspMode(wide), 60, r);
        return;
    case 60:
        if (ReadLoaderSerialAnswer(kLoaderStatusAll) == LoaderAnswer::Good) {
            Loader->LoaderRetries = 0;
            goOn(kEnd, kLoaderStartMs);
        } else if (++Loader->LoaderRetries < kAttempts) {
            goOn(59);
        } else {
            LoaderSerialStop("ISP Mode Error !", "Update Warning No.6");
        }
        return;

    case 61:
        Loader->LoaderFullBlocks = Loader->ImageSize / kLoaderBlockSize;
        SetLoaderProgress(LoaderProgressPercent(Loader->LoaderFileSize, Loader->LoaderTotal));
        Loader->LoaderRetries = 0;
        goOn(62);
        return;
    case 62:
        send(BuildLoaderIspEnter(wide), 63, r + kDirectEnterExtraMs);
        return;
    case 63:
        if (ReadLoaderSerialAnswer(kLoaderStatusAll) == LoaderAnswer::Good) {
            Loader->LoaderRetries = 0;
            Loader->LoaderOffset = 0;
            Loader->LoaderBlockNo = 0;
            goOn(64);
        } else if (++Loader->LoaderRetries < 2) {
            goOn(62);
        } else {
            // No boot loader either: the command upload on the link is left.
            goOn(kEnd);
        }
        return;

    case 64: {
        bool full = false;
        const size_t n = BuildNextLoaderBlock(wide, Loader->ImageFile.get(), kLoaderTargetImage, Loader->ImageSize, &full);
        send(n, full ? 65 : 66, 2 * r);
        return;
    }
    case 65:
        if (ReadLoaderSerialAnswer(kLoaderStatusAll) == LoaderAnswer::Good) {
            Loader->LoaderRetries = 0;
            Loader->LoaderOffset += kLoaderBlockSize;
            ++Loader->LoaderBlockNo;
            SetLoaderProgress(LoaderProgressPercent(Loader->LoaderFileSize + Loader->LoaderOffset, Loader->LoaderTotal));
            goOn(64);
        } else if (++Loader->LoaderRetries < kAttempts) {
            goOn(64);
        } else {
            LoaderSerialStop("ISP Program Error !", "Update Warning No.8");
        }
        return;
    case 66:
        if (ReadLoaderSerialAnswer(kLoaderStatusAll) == LoaderAnswer::Good) {
            Loader->LoaderRetries = 0;
            SetLoaderProgress(100);
            goOn(67);
        } else if (++Loader->LoaderRetries < kAttempts) {
            goOn(64);  // the last block again
        } else {
            LoaderSerialStop("ISP Program Error !", "Update Warning No.9");
        }
        return;

    case 67:
        send(BuildLoaderIspLength(wide, kLoaderTargetImage, Loader->ImageSize), 68, r);
        return;
    case 68:
        // Either way the end state follows and the command upload runs.
        if (ReadLoaderSerialAnswer(kLoaderStatusAll) == LoaderAnswer::Good) {
            CloseImageFile();
            Loader->LoaderRetries = 0;
            goOn(kEnd);
            ShowMessage("Update Complete !", "OK", MsgIcon::None);
        } else if (++Loader->LoaderRetries < kAttempts) {
            goOn(67);
        } else {
            goOn(kEnd);
            ShowMessage("ISP Program Len Error !", "Update Warning No.10", MsgIcon::Warning);
        }
        return;

    case kEnd:
        LoaderSerialEnd();
        return;
    default:
        return;
    }
}

void TForm1::LoaderSerialEnd() {
    Loader->LoaderState = 0;
    Loader->LoaderArmed = 0;
    Loader->LoaderRetries = 0;
    Comm1->Close();
    link.Close();
    CloseImageFile();
    CloseLoaderFile();
    // The engine is idle from here on; the hand-over below runs without its ticks.
    Timer3->stop();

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
