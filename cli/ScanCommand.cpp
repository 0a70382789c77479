// scan [IDS]: presses "Scan" on the Bus page with IDS as its range and prints the
// devices it lists. Progress goes to standard error.
#include <QLineEdit>
#include <cstdio>

#include "app/TForm1.h"
#include "cli/CliSession.h"
#include "cli/ProgressDisplay.h"
#include "ident/DeviceIdList.h"
#include "toolkit/TCSpinEdit.h"

namespace {
const char* const kDefaultIds = "1-254";
}  // namespace

int RunScanCommand(TForm1& form, const CliOptions& o) {
    if (o.args.size() > 1) {
        return PrintUsageError("scan [IDS]");
    }
    const QString ids = o.args.isEmpty() ? QString(kDefaultIds) : o.args[0];
    QString error;
    if (!bus::ParseDeviceIds(ids, &error)) {
        return PrintUsageError("scan: " + error);
    }
    form.BusRange->setText(ids);
    if (o.scanTimeoutMs) form.BusTimeout->SetValue(*o.scanTimeoutMs);
    {
        ProgressDisplay progress;
        const QMetaObject::Connection shown =
            QObject::connect(&form, &TForm1::BusScanProgress, &form,
                             [&progress](int asked, int total) { progress.Show(total > 0 ? asked * 100 / total : 100); });
        form.BusScanClick();
        QObject::disconnect(shown);
    }
    for (const bus::FoundDevice& d : form.BusFound)
        PrintItem({"FOUND", "found",
                   {{"id", qint64{d.id}}, {"device", d.NameShown()}, {"version", d.version}, {"type", int{d.type}}}});
    PrintNumber("SCANNED", form.BusAsked);
    if (!form.BusLinkLost.isEmpty()) {
        // Silence after a lost link says nothing about the bus: never exit 0 on it.
        std::fprintf(stderr, "zentrup-cli: %s: %s\n", form.BusLinkTarget.toUtf8().constData(),
                     form.BusLinkLost.toUtf8().constData());
        return 1;
    }
    return form.BusFound.empty() ? 1 : 0;
}
