// init: presses "Initialize Device" and prints what the status bar and the page
// then show.
#include <QPushButton>
#include <cstdio>

#include "app/TForm1.h"
#include "cli/CliSession.h"

int RunInitCommand(TForm1& form, const CliOptions& o) {
    if (!o.args.isEmpty()) {
        return PrintUsageError("init takes no arguments");
    }
    if (!form.Initialize->isEnabled()) {
        std::fprintf(stderr, "zentrup-cli: \"Initialize Device\" is not enabled\n");
        return 1;
    }
    form.InitializeClick();
    PrintStatusAndInitial(form);
    return 0;
}
