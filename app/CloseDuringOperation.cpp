// Closing the window (its close button or Exit) while a device operation runs. A
// window that just closed would pull the port from under the operation: the
// device could be left with part of an image, and the operation's error boxes
// would stay on the screen. So the technician is asked first, No being the
// default; confirmed, the operation is stopped as Ctrl-C stops the shell's (no
// further byte goes out, every wait returns, no box is shown), and the window
// closes once it has ended and kept its record.
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <cstdio>

#include "app/TForm1.h"
#include "isp/PartialImageNotice.h"
#include "platform/Interruption.h"
#include "platform/MessageBoxes.h"

namespace {
const char* const kCloseCaption = "WARNING";
}

bool TForm1::MayCloseNow() {
    if (!Operation.Running()) return true;
    // Asked and confirmed already: the window closes when the operation has ended.
    if (CloseAfterStop) return false;
    // The Bus page's Stop is enabled exactly while its batch of updates runs.
    const bool update = UpdatePending || Loader || BusStop->isEnabled();
    const QString question =
        update ? QString("The update is not finished! If it is stopped, %1. Stop the update and exit?")
                     .arg(kPartialImageNotice)
               : QString("The device operation is not finished! Stop it and exit?");
    if (ShowMessage(question, kCloseCaption, MsgIcon::Question, MsgButtons::YesNo, MsgResult::No) != MsgResult::Yes)
        return false;

    CloseAfterStop = true;
    const QString said = update ? QString("closed during the update: %1").arg(kPartialImageNotice)
                                : QString("closed during a device operation: nothing further was sent");
    std::fprintf(stderr, "zentrup-tool: %s\n", said.toUtf8().constData());
    std::fflush(stderr);
    // What the shell's Ctrl-C does: nothing further to the device, every wait ends.
    interruption::Request();
    BusStopRequested = true;
    UdpTransferStopped = true;
    // A boot-loader run on its thread ends at its next wait or send.
    if (Loader) EndLoaderRunWithoutHandOver();
    ShowStatusText(update ? QString("Stopped: %1").arg(kPartialImageNotice) : QString("Stopped"));
    // The operation unwinds from inside its own waits: the window closes from the
    // event loop once nothing runs any more.
    auto closeWhenEnded = [this] {
        QTimer::singleShot(0, this, [this] {
            if (!Operation.Running()) close();
        });
    };
    connect(&Operation, &OperationGuard::Ended, this, closeWhenEnded);
    closeWhenEnded();
    return false;
}
