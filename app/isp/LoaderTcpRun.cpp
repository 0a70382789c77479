// The TCP/IP run of the loader-based update on ClientSocket1: the loader stage
// (steps 151-160), the unanswered-IspEnter step 161, the release step 112 and the
// end state 111, which hands the image to the network update (loaders from 2016
// on) or to the command upload over the link; and the socket's four events, which
// collect the answers and move the engine to its end state when the connection
// fails or drops. Every frame on TCP/IP is a WideFrame.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "comm/TComm.h"
#include "link/LinkFieldText.h"
#include "isp/LoaderFiles.h"
#include "isp/LoaderFrames.h"
#include "isp/LoaderReply.h"
#include "toolkit/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr uint8_t kArmed = 3;
constexpr int kAttempts = 3;
// Socket events are handled this many passes of message processing after a send.
constexpr int kPassesAfterSend = 3000;
constexpr int kFirstEnterExtraMs = 1000;
constexpr int kBlockExtraMs = 2000;
// The device restarts into its loader before it takes a connection again.
constexpr int kLoaderStartMs = 4000;
constexpr int kReleasePauseMs = 100;
constexpr uint32_t kLinkConnectTimeoutMs = 5000;
constexpr int kReceiveChunk = 1024;

constexpr uint8_t kEnd = 111;
constexpr uint8_t kRelease = 112;

}  // namespace

// ---- The socket's events ----------------------------------------------------------

void TForm1::ClientSocket1Connect() {
    if (!Loader) return;  // no run: nothing waits for the connection
    Loader->TcpConnected = 1;
    if (Loader->LoaderArmed == kArmed) {
        SetTimer3Interval(1);
        Timer3->start();
    }
}

void TForm1::ClientSocket1Disconnect() {
    if (!ClientSocket1->Active()) return;
    ClientSocket1->Close();
    if (Loader && Loader->LoaderArmed == kArmed) {
        Loader->LoaderState = kEnd;
        SetTimer3Interval(2 * LoaderResponseMs());
    }
    // No step may run while the box is up; the end state follows it.
    const OperationStep step(Operation);
    ShowMessage("Disconnect !", "TCP/IP Error No.14", MsgIcon::Error);
    if (step) ResumeTimer3();
}

void TForm1::ClientSocket1Error(int& ErrorCode) {
    // ErrorCode stays as reported: the component shows the error itself.
    (void)ErrorCode;
    if (!ClientSocket1->Active()) return;
    ClientSocket1->Close();
    if (Loader && Loader->LoaderArmed == kArmed) {
        Loader->LoaderState = kEnd;
        SetTimer3Interval(2 * LoaderResponseMs());
    }
}

void TForm1::ClientSocket1Read() {
    if (!Loader || Loader->LoaderState <= 100) return;
    LoaderRun& run = *Loader;
    uint8_t bytes[kReceiveChunk];
    const int n = ClientSocket1->ReceiveBuf(bytes, sizeof bytes);
    if (n >= 1) {
        // The check step runs a tenth of the response time after the last piece.
        if (run.LoaderArmed == kArmed) SetTimer3Interval(LoaderResponseMs() / 10);
        AddLoaderTcpPiece(run.TcpReply, sizeof run.TcpReply, &run.TcpReplyCount, bytes, static_cast<size_t>(n));
    } else {
        run.TcpReplyCount = 0;
        if (run.LoaderArmed == kArmed) SetTimer3Interval(1);
    }
}

// ---- Sending and checking --------------------------------------------------------------

void TForm1::LoaderTcpSend(size_t length, uint8_t next, int waitMs) {
    if (length == 0) {  // the frame could not be built; its message is shown
        EndLoaderRunWithoutHandOver();
        return;
    }
    const uint8_t ranAs = Loader->LoaderState;
    // What is left from earlier frames is no answer to this one. Cleared before the
    // send, so an answer that comes while the events below are handled counts.
    Loader->TcpReplyCount = 0;
    ClientSocket1->SendBuf(LoaderFrame, static_cast<int>(length));
    for (int i = 0; i < kPassesAfterSend; ++i) ProcessMessages();
    // A broken connection has moved the engine to its end state meanwhile.
    if (!Loader || Loader->LoaderState != ranAs) return;
    Loader->LoaderState = next;
    // An answer that has begun to arrive is checked a tenth of the response time
    // on, as one arriving after this point would be.
    SetTimer3Interval(Loader->TcpReplyCount > 0 ? LoaderResponseMs() / 10 : waitMs);
}

LoaderAnswer TForm1::LoaderTcpAnswer(uint8_t statusMask) const {
    return CheckLoaderTcpReply(Loader->TcpReply, Loader->TcpReplyCount, statusMask);
}

void TForm1::LoaderTcpGiveUp(const QString& text, const QString& caption) {
    if (Loader) Loader->LoaderState = kEnd;
    ShowMessage(text, caption, MsgIcon::Warning);
    SetTimer3Interval(1);
}

// ---- The steps ----------------------------------------------------------------------

void TForm1::RunLoaderTcpStep() {
    const int r = LoaderResponseMs();
    auto goOn = [&](uint8_t next, int waitMs = 1) {
        Loader->LoaderState = next;
        SetTimer3Interval(waitMs);
    };
    // A failure before the run has anything of the device's: release only.
    auto failOpen = [&](const QString& text, const QString& caption, MsgIcon icon) {
        Loader->LoaderState = kEnd;
        ShowMessage(text, caption, icon);
        SetTimer3Interval(1);
    };

    switch (Loader->LoaderState) {
    case 151:
        switch (OpenLoaderFiles()) {
        case LoaderOpenResult::FileNameError:
            failOpen("File Name Error !", "Update TCP/IP Error No.3", MsgIcon::Warning);
            return;
        case LoaderOpenResult::LoaderMissing:
            failOpen("ISP Code Check Error !", "Update TCP/IP Error No.4", MsgIcon::Warning);
            return;
        case LoaderOpenResult::ImageMissing:
            // Nothing to hand over either: end as before the loader was opened.
            CloseLoaderFile();
            Loader->LoaderFileOpened = false;
            failOpen("open file error", Edit1->text(), MsgIcon::Error);
            return;
        case LoaderOpenResult::Opened:
            goOn(152);
            return;
        }
        return;

    case 152:
        LoaderTcpSend(BuildLoaderIspEnter(true), 153, r + kFirstEnterExtraMs);
        return;
    case 153:
        if (LoaderTcpAnswer(kLoaderStatusFirstEnter) == LoaderAnswer::Good) {
            Loader->LoaderRetries = 0;
            Loader->LoaderOffset = 0;
            Loader->LoaderBlockNo = 0;
            goOn(154);
        } else {
            CloseLoaderFile();
            Loader->LoaderRetries = 0;
            goOn(161);
        }
        return;

    case 154: {
        bool full = false;
        const size_t n = BuildNextLoaderBlock(true, Loader->LoaderFile.get(), kLoaderTargetLoader,
                                              Loader->LoaderFileSize, &full);
        LoaderTcpSend(n, full ? 155 : 156, r + kBlockExtraMs);
        return;
    }
    case 155:
        if (LoaderTcpAnswer(kLoaderStatusAll) == LoaderAnswer::Good) {
            Loader->LoaderRetries = 0;
            Loader->LoaderOffset += kLoaderBlockSize;
            ++Loader->LoaderBlockNo;
            SetLoaderProgress(LoaderProgressPercent(Loader->LoaderOffset, Loader->LoaderTotal));
            goOn(154);
        } else if (++Loader->LoaderRetries < kAttempts) {
            goOn(154, r);
        } else {
            LoaderTcpGiveUp("ISP Code Program Error !", "TCP/IP Error No.5");
        }
        return;
    case 156:
        if (LoaderTcpAnswer(kLoaderStatusAll) == LoaderAnswer::Good) {
            Loader->LoaderRetries = 0;
            goOn(157);
        } else if (++Loader->LoaderRetries < kAttempts) {
            goOn(154, r);  // the last block again
        } else {
            LoaderTcpGiveUp("ISP Code Program Error !", "TCP/IP Error No.6");
        }
        return;

    case 157:
        LoaderTcpSend(BuildLoaderIspLength(true, kLoaderTargetLoader, Loader->LoaderFileSize), 158, r);
        return;
    case 158:
        switch (LoaderTcpAnswer(kLoaderStatusAll)) {
        case LoaderAnswer::Good:
            CloseLoaderFile();
            Loader->LoaderRetries = 0;
            goOn(159);
            return;
        case LoaderAnswer::Refused:
            // Final: reported as the refusal and as the last failed attempt.
            CloseLoaderFile();
            Loader->LoaderState = kEnd;
            ShowMessage("ISP Code Program Len Error !", "Update Warning No.5", MsgIcon::Warning);
            LoaderTcpGiveUp("ISP Code Program Len Error !", "TCP/IP Error No.7");
            return;
        case LoaderAnswer::None:
            if (++Loader->LoaderRetries < kAttempts)
                goOn(157, r);
            else
                LoaderTcpGiveUp("ISP Code Program Len Error !", "TCP/IP Error No.7");
            return;
        }
        return;

    case 159:
        LoaderTcpSend(BuildLoaderIspMode(true), 160, r);
        return;
    case 160:
        if (LoaderTcpAnswer(kLoaderStatusAll) == LoaderAnswer::Good) {
            Loader->LoaderRetries = 0;
            goOn(kRelease);
        } else if (++Loader->LoaderRetries < kAttempts) {
            goOn(159, r);
        } else {
            LoaderTcpGiveUp("ISP Mode Error !", "TCP/IP Error No.8");
        }
        return;

    case 161:
        SetLoaderProgress(LoaderProgressPercent(Loader->LoaderFileSize, Loader->LoaderTotal));
        Loader->LoaderRetries = 0;
        goOn(kEnd);
        return;

    case kRelease:
        // The loader restarts the device: let go of everything until it is back.
        ClientSocket1->Close();
        link.Close();
        Comm1->Close();
        Loader->TcpConnected = 0;
        goOn(kEnd, kLoaderStartMs);
        return;

    case kEnd:
        LoaderTcpEnd();
        return;
    default:
        return;
    }
}

void TForm1::LoaderTcpEnd() {
    Loader->LoaderState = 0;
    Loader->LoaderArmed = 0;
    Comm1->Close();
    CloseImageFile();
    CloseLoaderFile();
    // The engine is idle from here on: no ticks while the hand-over runs, and none
    // afterwards either.
    Timer3->stop();

    if (!Loader->LoaderFileOpened) {
        // Nothing of the device's was touched: release and make the connect row usable.
        link.Close();
        Comm1->Close();
        ClientSocket1->Close();
        Loader->TcpConnected = 0;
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
    const int year = FileChangeYear(LoaderFilePath);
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
