// cards read | add-cards N | add-records N | clear-cards | clear-records: the
// Legitimate_Card page, on the controller chosen by --controller. "read" prints
// LEGAL=, RECORDS= and FINGERPRINT= as the page then shows them; the others print
// RESULT=<the request's result>.
#include <QPushButton>
#include <limits>

#include "app/TForm1.h"
#include "cli/CliSession.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TLabeledEdit.h"

namespace {
int CardsUsage() {
    return PrintUsageError("cards read | add-cards N | add-records N | clear-cards | clear-records "
                           "(N: 1 to 2147483647; see --help)",
                           false);
}
}  // namespace

int RunCardsCommand(TForm1& form, const CliOptions& o) {
    const QString what = o.args.value(0);
    const bool adds = what == "add-cards" || what == "add-records";
    if (o.args.size() != (adds ? 2 : 1)) return CardsUsage();

    if (what == "read") {
        form.Button8Click();
        const QString legal = form.LabeledEdit3->Text();
        PrintResult("LEGAL", legal);
        PrintResult("RECORDS", form.LabeledEdit4->Text());
        PrintResult("FINGERPRINT", form.LabeledEdit5->Text());
        return legal.isEmpty() ? 1 : 0;  // the counts could not be read
    }
    if (adds) {
        bool ok = false;
        const int count = o.args[1].toInt(&ok, 10);
        if (!ok || count < form.CSpinEdit1->MinValue() || count > form.CSpinEdit1->MaxValue()) return CardsUsage();
        form.CSpinEdit1->SetValue(count);
        if (what == "add-cards") form.Button10Click();
        else form.Button11Click();
    } else if (what == "clear-cards") {
        form.Button6Click();
    } else if (what == "clear-records") {
        form.Button7Click();
    } else {
        return CardsUsage();
    }
    PrintNumber("RESULT", form.LastCardRequestResult);
    return form.LastCardRequestResult < 0 ? 1 : 0;
}
