#include "cli/CliInterruption.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "app/TForm1.h"
#include "cli/CliOutput.h"
#include "comm/TComm.h"
#include "isp/PartialImageNotice.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/TNMUDP.h"
#include "platform/Interruption.h"

namespace {

CliInterruption* g_current = nullptr;

const char* SignalName(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a stop";
    }
}

// What a command stopped half-way may have left in the device.
QString WhatTheDeviceMayHold(const QString& command, bool imageWhole) {
    if (command == "update" && imageWhole)
        return "the image went through, the device was not verified: run version once it has started";
    if (command == "update") return kPartialImageNotice;
    if (command == "init") return "the device may be partly initialized: run init again";
    if (command == "params") return "the device may hold part of the new parameters: run params again";
    if (command == "cards") return "the controller may hold part of the card changes: run cards again";
    if (command == "frame") return "the device may have taken the frame; nothing further was sent";
    if (command == "terminal") return "the module may have taken the command; nothing further was sent";
    return "nothing was written to the device";
}

}  // namespace

CliInterruption::CliInterruption(TForm1& form) : form_(form) {
    g_current = this;
    const int fd = interruption::WakeFd();
    if (fd < 0) return;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &CliInterruption::OnWake);
}

CliInterruption::~CliInterruption() {
    if (g_current == this) g_current = nullptr;
}

void CliInterruption::OnWake() {
    // The pipe stays readable: one notice is enough.
    notifier_->setEnabled(false);
    // A boot-loader run on its thread ends here, before its next send, with its line,
    // and without the hand-over to the upload. A run that does not exist yet is never
    // armed, and one armed meanwhile ends at its next send: the run looks for the stop
    // itself, as this notice comes once.
    if (form_.Loader) form_.EndLoaderRunWithoutHandOver();
    emit Interrupted();
}

void CliInterruption::CloseEverything() {
    if (form_.Loader) form_.EndLoaderRunWithoutHandOver();
    form_.Comm1->Close();
    form_.ClientSocket1->Close();
    if (form_.NMUDP1) form_.NMUDP1->Close();
    form_.ncu.Disconnect();
    form_.link.Close();
}

void CliInterruption::QuitOnInterruption(QEventLoop& loop) {
    if (interruption::Requested()) {
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        return;
    }
    if (g_current) QObject::connect(g_current, &CliInterruption::Interrupted, &loop, &QEventLoop::quit);
}

bool CliInterruption::ImageWentThroughWhole() const {
    // A device skipped at its expected version was sent nothing at all.
    return form_.LastUpdate.WentThrough() && form_.LastUpdate.verdict() != Verdict::Skipped;
}

void CliInterruption::PrintInterrupted(const QString& command, bool imageWhole) {
    std::fprintf(stderr, "zentrup-cli: interrupted (%s) during %s: %s\n", SignalName(interruption::Signal()),
                 command.toUtf8().constData(), WhatTheDeviceMayHold(command, imageWhole).toUtf8().constData());
    std::fflush(stderr);
}

MsgResult CliMessageBoxes::Show(const MessageBoxRequest& request) {
    if (interruption::Requested()) return NegativeAnswer(request.buttons);
    // In a batch the line names its device before the caption.
    MessageBoxRequest line = request;
    line.caption = BoxLinePrefix() + request.caption;
    const MsgResult answer = ConsoleMessageBoxes::Show(line);
    ReportBox(request, answer);
    return answer;
}
