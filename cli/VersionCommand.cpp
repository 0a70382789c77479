// version: presses "Read Version" and prints what the window then shows.
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

#include "app/TForm1.h"
#include "cli/CliSession.h"
#include "toolkit/TLabeledEdit.h"

int RunVersionCommand(TForm1& form, const CliOptions& /*o*/) {
    // A person can only press the button when the layout shows it and it is enabled.
    if (form.btnReadVersion->isHidden() || !form.btnReadVersion->isEnabled()) {
        std::fprintf(stderr, "zentrup-cli: \"Read Version\" is not shown with the selected family\n");
        return 1;
    }
    form.btnReadVersionClick();
    PrintResult("DEVICE", form.LabeledEdit1->Text());
    PrintResult("FWVER", form.LabeledEdit2->Text());
    if (!form.Edit2->isHidden()) PrintResult("TEXT", form.Edit2->text());
    PrintNumber("TYPE", form.LastReadVersionType);
    return 0;
}
