// params [--light green|red] [--keys open|close]: the SystemParameter page's "&GO"
// with the standby light and key control chosen (unset: the page's own choice,
// green and close).
#include <QGroupBox>
#include <QRadioButton>
#include <QTabWidget>
#include <cstdio>

#include "app/TForm1.h"
#include "cli/CliSession.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr int kKeysOpen = 0;
constexpr int kKeysClose = 1;
}  // namespace

int RunParamsCommand(TForm1& form, const CliOptions& o) {
    const QString light = o.light.toLower(), keys = o.keys.toLower();
    if (!o.args.isEmpty() || !(light.isEmpty() || light == "green" || light == "red") ||
        !(keys.isEmpty() || keys == "open" || keys == "close")) {
        return PrintUsageError("params [--light green|red] [--keys open|close]");
    }
    // Opening the page applies the model's rule for the standby light.
    form.SetTabShown(form.SystemParameter, true);
    form.PageControl1->setCurrentWidget(form.SystemParameter);
    if (light == "green") form.GREEN->setChecked(true);
    if (light == "red") form.RED->setChecked(true);
    if (!keys.isEmpty()) form.rg_Key_Control->SetItemIndex(keys == "open" ? kKeysOpen : kKeysClose);
    if (!light.isEmpty() && !form.GroupBox2->isEnabled())
        std::fprintf(stderr, "zentrup-cli: the selected model has no standby light; only the key control is set\n");
    form.BitBtn1Click();
    return 0;
}
