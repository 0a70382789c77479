// update FILE: puts FILE into Edit1 as given, presses the update button and prints
// what the status bar and the Initialize Device page then show. The upload's
// progress goes to standard error.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "app/TForm1.h"
#include "cli/CliSession.h"
#include "cli/ProgressDisplay.h"
#include "isp/LoaderFamilies.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/TRadioGroup.h"
#include "toolkit/TStatusBar.h"

namespace {

constexpr int kModeTcp = 1;

// The update button's choice for the families that may be updated over the network.
bool TakesNetworkUpdate(const TForm1& form) {
    const int model = form.rgModelSelect->ItemIndex();
    const bool tcp = form.RadioGroup1->ItemIndex() == kModeTcp;
    if (!tcp || form.TCPIP_Converter->isChecked()) return false;
    if (model == 39 || model == 40)
        return !form.cbWiFi->isChecked() && !form.RIZ_CheckBox->isChecked() && !form.MTZ2000_CheckBox->isChecked();
    return IsLoaderFamily(model) && !form.LinkConnected() && !form.cbWiFi->isChecked();
}

// ---- Stand-in for the update button's dispatcher ---------------------------------
// The update button chooses between the network update, the loader-based update and
// the command upload. Until the window has that dispatcher, the command line runs
// the command-upload routes here exactly as the button will, and refuses the
// others. When the dispatcher exists, this function becomes a press of the button
// (form.DKV_XS_L_KClick()).
int PressUpdateButtonForCommandUpload(TForm1& form) {
    if (TakesNetworkUpdate(form) || IsLoaderFamily(form.rgModelSelect->ItemIndex())) {
        std::fprintf(stderr, "zentrup-cli: update: only the command upload is available from the command line so far\n");
        return 1;
    }
    form.StatusBar1->SetSimpleText(QString());
    if (form.NcuLinkActive == 1) form.NCU_Open();
    if (!form.link.serialOpen && !form.link.tcpOpen && !form.NcuConnectionOpen()) {
        ShowMessage("Not connect !!!", "Error", MsgIcon::Error);
        form.Timer1->stop();
        return 0;
    }
    form.Button9->setEnabled(false);
    form.rgTypeSelect_QJ->setEnabled(false);
    form.UploadByCommands();
    form.Button9->setEnabled(true);
    form.rgTypeSelect_QJ->setEnabled(true);
    return 0;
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
    // A person can only press the button when the layout shows it and it is enabled.
    if (form.DKV_XS_L_K->isHidden() || !form.DKV_XS_L_K->isEnabled()) {
        std::fprintf(stderr, "zentrup-cli: the update button is not shown with the selected family\n");
        return 1;
    }
    form.Edit1->setText(o.args[0]);
    int status = 0;
    {
        ProgressDisplay progress(form.ProgressBar1);
        status = PressUpdateButtonForCommandUpload(form);
    }
    PrintStatusAndInitial(form);
    return status;
}
