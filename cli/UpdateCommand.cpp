// update FILE: puts FILE into Edit1 as given, presses the update button and prints
// what the status bar and the Initialize Device page then show. The button runs the
// network update or the command upload to their end; a loader-based update it only
// arms, and the engine then runs on Timer3's ticks, so the command keeps the event
// loop running until the engine is idle again and its hand-over (the command upload
// or the network update) has ended. Progress goes to standard error.
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <limits>

#include "app/TForm1.h"
#include "cli/CliSession.h"
#include "cli/ProgressDisplay.h"
#include "isp/LoaderFrames.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TStatusBar.h"

namespace {

// What the engine may need at most, with every exchange failing twice before it
// goes through, plus time for the hand-over; only a run that hangs reaches it.
constexpr qint64 kHandOverAllowanceMs = 10 * 60 * 1000;
constexpr qint64 kLoaderBlockBytes = 512;
constexpr qint64 kLoaderAttempts = 3;
constexpr qint64 kLoaderExtraWaitMs = 2000;

// The Model page that --type and --model stand for shows the Firmware page's update
// and version controls for the family it selects; choosing a type group from code
// hides them.
void ShowModelPageControls(TForm1& form) {
    for (QWidget* w : std::initializer_list<QWidget*>{form.DKV_XS_L_K, form.btnReadVersion, form.LabeledEdit1,
                                                      form.LabeledEdit2})
        w->show();
}

qint64 LoaderRunDeadlineMs(const TForm1& form) {
    const qint64 image = CapLoaderImageSize(QFileInfo(form.Edit1->text()).size());
    const qint64 blocks = (image + kLoaderFileLimit) / kLoaderBlockBytes + 2;
    const qint64 perAttemptMs = 2 * form.CSpinEdit3->Value() + kLoaderExtraWaitMs;
    return kHandOverAllowanceMs + blocks * kLoaderAttempts * perAttemptMs;
}

// Runs the event loop until the armed loader-based update and its hand-over have
// ended (the run then lets go of the window); false when it is still running at
// the deadline.
bool WaitForLoaderRun(TForm1& form, qint64 deadlineMs) {
    if (!form.Operation.Running()) return true;
    QEventLoop loop;
    QObject::connect(&form.Operation, &OperationGuard::Ended, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(static_cast<int>(std::min<qint64>(deadlineMs, std::numeric_limits<int>::max())));
    loop.exec();
    return !form.Operation.Running();
}

}  // namespace

void PrintStatusAndInitial(const TForm1& form) {
    const QString status = form.StatusText();
    if (!status.isEmpty()) PrintResult("STATUS", status);
    PrintResult("INITIAL", form.la_Initial->text().trimmed());
}

int RunUpdateCommand(TForm1& form, const CliOptions& o) {
    if (o.args.size() != 1) {
        std::fprintf(stderr, "zentrup-cli: update FILE (see --help)\n");
        return 2;
    }
    if (o.type || o.model) ShowModelPageControls(form);
    // A person can only press the button when the layout shows it and it is enabled.
    if (form.DKV_XS_L_K->isHidden() || !form.DKV_XS_L_K->isEnabled()) {
        std::fprintf(stderr, "zentrup-cli: the update button is not shown with the selected family\n");
        return 1;
    }
    form.Edit1->setText(o.args[0]);
    int status = 0;
    {
        ProgressDisplay progress(form.ProgressBar1);
        form.DKV_XS_L_KClick();
        if (form.Operation.Running()) {
            const qint64 deadlineMs = LoaderRunDeadlineMs(form);
            if (!WaitForLoaderRun(form, deadlineMs)) {
                std::fprintf(stderr, "zentrup-cli: the loader-based update did not end within %lld minutes; stopped\n",
                             static_cast<long long>(deadlineMs / 60000));
                form.EndLoaderRunWithoutHandOver();
                status = 1;
            }
        }
    }
    PrintStatusAndInitial(form);
    return status;
}
