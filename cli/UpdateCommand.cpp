// update FILE: puts FILE into Edit1 as given, presses the update button and prints
// what the status bar and the Initialize Device page then show. The button runs the
// network update or the command upload to their end; a loader-based update it only
// arms, and the engine then runs on Timer3's ticks, so the command keeps the event
// loop running until the engine is idle again and its hand-over (the command upload
// or the network update) has ended. Progress goes to standard error.
//
// update FILE --ids IDS: the window's batch (app/isp/WindowBatch.h), the same press
// for each Device ID in turn over the one connection, with the image read and
// checked once before the first device. A link lost during one device's update
// fails that device, and the batch connects again before the next one; with
// --retries a device that failed for a transient reason is tried again, and with
// --max-failures no new device starts after that many failures.
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/TForm1.h"
#include "app/isp/WindowBatch.h"
#include "cli/BatchStopInput.h"
#include "cli/CliInterruption.h"
#include "cli/CliSession.h"
#include "cli/ProgressDisplay.h"
#include "ident/DeviceIdList.h"
#include "isp/BatchUpdate.h"
#include "isp/ImageLoad.h"
#include "isp/UpdateRoute.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TStatusBar.h"
#include "toolkit/TRadioGroup.h"

// Choosing a type group from code hides the controls the Model page shows.
void ShowModelPageControls(TForm1& form) {
    for (QWidget* w : std::initializer_list<QWidget*>{form.DKV_XS_L_K, form.btnReadVersion, form.LabeledEdit1,
                                                      form.LabeledEdit2})
        w->show();
}

namespace {

// Presses the update button and runs the event loop until the update has ended with
// every hand-over; true when the image went through.
bool PressUpdateButton(TForm1& form) {
    ProgressDisplay progress(form);
    return PressAndWaitForUpdate(form, [&] { form.DKV_XS_L_KClick(); }, CliInterruption::QuitOnInterruption)
        .value_or(false);
}

// What the update's verification found, as the result lines show it.
UpdateVerification::Shown VerificationShown(const TForm1& form) {
    return form.LastUpdate.verification.ShownFor(form.LastUpdate.WentThrough());
}

// The window's batch on the hidden window: each device's progress on standard
// error, its result line printed as it ends.
class CliBatch : public WindowBatch {
public:
    // A link's worker of update --links also stops when its input ends, and
    // updates only the image its command checked.
    CliBatch(TForm1& form, const CliOptions& o)
        : WindowBatch(form), stopInput_(o.batchControlStdin), checkedSha256_(o.imageSha256.value_or(QString())),
          link_(o.linkName.value_or(QString())) {}
    // The boxes after the batch name no device.
    ~CliBatch() override { SetBoxDevice(std::nullopt); }

    bool StopRequested() const override { return WindowBatch::StopRequested() || stopInput_.Asked(); }
    bool ImageUnchanged() override {
        if (!WindowBatch::ImageUnchanged()) return false;
        return checkedSha256_.isEmpty() || Sha256Hex(Image()) == checkedSha256_;
    }

    void ImageChanged() override {
        std::fprintf(stderr, "zentrup-cli: %s changed during the batch: no further device is updated\n",
                     File().toUtf8().constData());
    }
    // Each box of the device's update names it on standard error and in --json.
    void BeginDevice(uint32_t id) override {
        SetBoxDevice(id, link_);
        WindowBatch::BeginDevice(id);
    }
    DeviceUpdateOutcome UpdateDevice(uint32_t id) override {
        ProgressDisplay progress(form_);
        return WindowBatch::UpdateDevice(id);
    }
    void DeviceDone(const BatchDeviceResult& r) override {
        // The link column is empty: one connection serves the whole batch.
        PrintDeviceResult(r, QString());
    }
    void Retrying(uint32_t id, int attempt, const QString& why) override {
        std::fprintf(stderr, "zentrup-cli: device %u: attempt %d after: %s\n", id, attempt, why.toUtf8().constData());
    }
    void FailureLimitReached(size_t failures) override {
        std::fprintf(stderr, "zentrup-cli: %zu devices failed: no further device is started\n", failures);
    }

protected:
    void Waiting(QEventLoop& loop) override { CliInterruption::QuitOnInterruption(loop); }

private:
    BatchStopInput stopInput_;
    QString checkedSha256_;
    QString link_;
};

// update FILE --ids IDS.
int RunBatchUpdate(TForm1& form, const QString& idText, const CliOptions& o) {
    QString error;
    const std::optional<std::vector<uint32_t>> ids = bus::ParseDeviceIds(idText, &error);
    if (!ids) {
        return PrintUsageError("--ids: " + error);
    }
    CliBatch batch(form, o);
    switch (batch.CheckList(*ids)) {
        case WindowBatch::ListCheck::NetworkUpdate:
            return PrintUsageError(
                "--ids: the network update reaches the one device at the IP address, not devices by Device ID");
        case WindowBatch::ListCheck::IdRefused: return 2;
        case WindowBatch::ListCheck::Accepted: break;
    }
    const std::optional<BatchSummary> summary = batch.Run(*ids, BatchOptions{o.retries, o.maxFailures});
    batch.End();
    PrintSummary(summary ? static_cast<qint64>(summary->succeeded) : 0, static_cast<qint64>(ids->size()));
    return summary && summary->AllSucceeded() ? 0 : 1;
}

}  // namespace

void PrintDeviceResult(const BatchDeviceResult& r, const QString& link) {
    PrintItem({"UPDATED", "device",
               {{"id", qint64{r.id}},
                {"result", BatchResultName(r.result)},
                {"text", r.said},
                {"version_before", r.versionBefore},
                {"version_after", r.versionAfter},
                {"verdict", r.verdict},
                {"link", link}}});
}

void PrintStatusAndInitial(const TForm1& form) {
    const QString status = form.StatusText();
    if (!status.isEmpty()) PrintResult("STATUS", status);
    PrintResult("INITIAL", form.la_Initial->text().trimmed());
}

int RunUpdateCommand(TForm1& form, const CliOptions& o) {
    if (o.args.size() != 1) {
        return PrintUsageError("update FILE");
    }
    if (o.links) return RunLinksUpdate(o);
    if (o.parallel) return PrintUsageError("--parallel goes with --links");
    if (o.type || o.model) ShowModelPageControls(form);
    // A person can only press the button when the layout shows it and it is enabled.
    if (form.DKV_XS_L_K->isHidden() || !form.DKV_XS_L_K->isEnabled()) {
        std::fprintf(stderr, "zentrup-cli: the update button is not shown with the selected family\n");
        return 1;
    }
    form.Edit1->setText(o.args[0]);
    if (o.ids) return RunBatchUpdate(form, *o.ids, o);
    PressUpdateButton(form);
    PrintStatusAndInitial(form);
    const UpdateVerification::Shown shown = VerificationShown(form);
    PrintResult("VERIFY", shown.verdict);
    PrintResult("FWVER_BEFORE", shown.before);
    PrintResult("FWVER_AFTER", shown.after);
    return 0;
}
