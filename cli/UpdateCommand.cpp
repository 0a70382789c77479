// update FILE: puts FILE into Edit1 as given, presses the update button and prints
// what the status bar and the Initialize Device page then show. The button runs the
// network update or the command upload to their end; a loader-based update it only
// arms, and the engine then runs on Timer3's ticks, so the command keeps the event
// loop running until the engine is idle again and its hand-over (the command upload
// or the network update) has ended. Progress goes to standard error.
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

#include "app/TForm1.h"
#include "cli/CliSession.h"
#include "cli/ProgressDisplay.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TStatusBar.h"

namespace {

// The Model page that --type and --model stand for shows the Firmware page's update
// and version controls for the family it selects; choosing a type group from code
// hides them.
void ShowModelPageControls(TForm1& form) {
    for (QWidget* w : std::initializer_list<QWidget*>{form.DKV_XS_L_K, form.btnReadVersion, form.LabeledEdit1,
                                                      form.LabeledEdit2})
        w->show();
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
    {
        ProgressDisplay progress(form);
        // The button runs the network update or the command upload to its end; a
        // loader-based update it only arms, and the engine then runs on Timer3's
        // ticks: the event loop runs until the update reports its end.
        bool finished = false;
        QEventLoop loop;
        QObject::connect(&form, &TForm1::UpdateFinished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        form.DKV_XS_L_KClick();
        if (!finished && form.Operation.Running()) loop.exec();
    }
    PrintStatusAndInitial(form);
    return 0;
}
