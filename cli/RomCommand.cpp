// rom FILE: the RomEnc page's conversion of FILE (put into Edit3 as given) into a
// .ROM file beside it; prints ROM=<the written path>.
#include <QLineEdit>

#include "app/TForm1.h"
#include "cli/CliSession.h"
#include "platform/MessageBoxes.h"
#include "tools/RomConversion.h"

namespace {
// Passes every box on to the service in use and counts them: the conversion
// says nothing when it succeeds.
class CountingBoxes : public MessageBoxService {
public:
    explicit CountingBoxes(MessageBoxService& next) : next_(next) {}
    MsgResult Show(const MessageBoxRequest& request) override {
        ++count;
        return next_.Show(request);
    }
    int count = 0;
private:
    MessageBoxService& next_;
};
}  // namespace

int RunRomCommand(TForm1& form, const CliOptions& o) {
    if (o.args.size() != 1) {
        return PrintUsageError("rom FILE");
    }
    CountingBoxes boxes(MessageBoxes());
    ScopedMessageBoxService counting(&boxes);
    form.Edit3->setText(o.args[0]);
    form.Button4Click();
    if (boxes.count != 0) return 1;
    PrintResult("ROM", RomOutputPath(o.args[0]));
    return 0;
}
