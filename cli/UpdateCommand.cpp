// update FILE: puts FILE into Edit1 as given, presses the update button and prints
// what the status bar and the Initialize Device page then show. The button runs the
// network update or the command upload to their end; a loader-based update it only
// arms, and the engine then runs on Timer3's ticks, so the command keeps the event
// loop running until the engine is idle again and its hand-over (the command upload
// or the network update) has ended. Progress goes to standard error.
//
// update FILE --ids IDS: the same press for each Device ID in turn, over the one
// connection, with the image read and checked once before the first device. A link
// lost during one device's update fails that device, and the batch connects again
// before the next one.
#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/TForm1.h"
#include "cli/CliSession.h"
#include "cli/ProgressDisplay.h"
#include "ident/DeviceIdList.h"
#include "isp/BatchUpdate.h"
#include "isp/UpdateRoute.h"
#include "link/ResultCodes.h"
#include "platform/Interruption.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TStatusBar.h"
#include "toolkit/TRadioGroup.h"

namespace {

// The Model page that --type and --model stand for shows the Firmware page's update
// and version controls for the family it selects; choosing a type group from code
// hides them.
void ShowModelPageControls(TForm1& form) {
    for (QWidget* w : std::initializer_list<QWidget*>{form.DKV_XS_L_K, form.btnReadVersion, form.LabeledEdit1,
                                                      form.LabeledEdit2})
        w->show();
}

// Presses the update button and runs the event loop until the update has ended with
// every hand-over; true when the image went through.
bool PressUpdateButton(TForm1& form) {
    ProgressDisplay progress(form);
    // The button runs the network update or the command upload to its end; a
    // loader-based update it only arms, and the engine then runs on Timer3's
    // ticks: the event loop runs until the update reports its end.
    bool finished = false;
    bool succeeded = false;
    QEventLoop loop;
    QObject::connect(&form, &TForm1::UpdateFinished, &loop, [&](bool ok) {
        finished = true;
        succeeded = ok;
        loop.quit();
    });
    CliInterruption::QuitOnInterruption(loop);
    form.DKV_XS_L_KClick();
    if (!finished && form.Operation.Running()) loop.exec();
    return succeeded;
}

// What the update's verification found, as the result lines show it.
UpdateVerification::Shown VerificationShown(const TForm1& form) {
    return form.Verification.ShownFor(form.UpdateSucceeded);
}

// Passes every box on to the console and keeps what one device's update showed:
// its last box, and whether it failed (an error or warning box, or a declined
// question), as the exit status of a single update would count it.
class DeviceBoxes : public MessageBoxService {
public:
    explicit DeviceBoxes(MessageBoxService& console) : console_(console) {}
    MsgResult Show(const MessageBoxRequest& r) override {
        const MsgResult answer = console_.Show(r);
        last_ = r.caption + ": " + r.text;
        if (BoxTellsFailure(r, answer)) {
            failed_ = true;
            lastFailure_ = last_;
        }
        return answer;
    }
    void NextDevice() {
        failed_ = false;
        last_.clear();
        lastFailure_.clear();
    }
    bool Failed() const { return failed_; }
    const QString& Last() const { return last_; }
    const QString& LastFailure() const { return lastFailure_; }

private:
    MessageBoxService& console_;
    bool failed_ = false;
    QString last_, lastFailure_;
};

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The checks the update runs on Edit1's file before it talks to a device, run once
// for the whole batch: a file they refuse (their boxes shown) stops it before the
// first device. What needs the device (its hardware version, its own information
// item) is checked by each device's update as always.
bool ImageAccepted(TForm1& form, UpdateRoute route) {
    const int model = form.rgModelSelect->ItemIndex();
    if (route == UpdateRoute::LoaderSerial || route == UpdateRoute::LoaderTcp) {
        if (IsFirmwareCodeFamily(model) && !form.ReadFirmwareCode()) {
            ShowMessage("File Error!", "Error", MsgIcon::Error);
            return false;
        }
        if (!form.ISP_File_Mark_Pass->isChecked() && form.CheckImageFile() < 0) {
            ShowMessage("File Error!", "Error", MsgIcon::Error);
            return false;
        }
    }
    // The image as the command upload takes it (also after a loader has run).
    if (!form.LoadImage(model)) return false;
    int32_t length = form.ImageLength;
    if (form.SelectIspArea(form.ImageBuffer.data(), &length) == IspAreaChoice::Stop) return false;
    return form.CheckEndMark(model, form.ImageBuffer.data(), &length) == EndMarkResult::Ok;
}

// Why the link is gone, when the numbered box of one device's failed update says so
// (the number is the link's own result); empty otherwise. Through a network control
// unit every update opens a connection of its own: there is no link to lose between
// devices.
QString LostLinkReason(const TForm1& form) {
    if (form.NCU_CheckBox->isChecked()) return {};
    bool ok = false;
    const int number = form.Edit5->text().toInt(&ok);
    return ok ? LinkLossReason(number) : QString();
}

// The batch on the hidden window: each device is one press of the update button
// with its Device ID, and its result line is printed as it ends.
class WindowBatchHost : public BatchHost {
public:
    WindowBatchHost(TForm1& form, DeviceBoxes& boxes, QString file, QByteArray image)
        : form_(form), boxes_(boxes), file_(std::move(file)), image_(std::move(image)) {}

    bool ImageUnchanged() override { return FileBytes(file_) == image_; }
    void ImageChanged() override {
        std::fprintf(stderr, "zentrup-cli: %s changed during the batch: no further device is updated\n",
                     file_.toUtf8().constData());
    }
    void BeginDevice(uint32_t id) override {
        boxes_.NextDevice();
        form_.Verification = UpdateVerification();  // nothing is known of this device yet
        form_.Edit5->clear();  // the number of this device's failure box, if it shows one
        form_.Device_ID->setText(QString::number(id));
    }
    bool LinkConnected() override { return form_.LinkConnected(); }
    // A person presses Connect again, or Disconnect on a dead link.
    void Connect() override { form_.Button9Click(); }
    void Disconnect() override { form_.Button9Click(); }
    DeviceUpdateOutcome UpdateDevice(uint32_t) override {
        const bool updated = PressUpdateButton(form_) && !boxes_.Failed();
        return Outcome(updated);
    }
    DeviceUpdateOutcome DeviceNotReached(uint32_t) override { return Outcome(false); }
    void DeviceDone(const BatchDeviceResult& r) override {
        // The link column is empty: one connection serves the whole batch.
        PrintItem({"UPDATED", "device",
                   {{"id", qint64{r.id}},
                    {"result", BatchResultName(r.result)},
                    {"text", r.said},
                    {"version_before", r.versionBefore},
                    {"version_after", r.versionAfter},
                    {"verdict", r.verdict},
                    {"link", QString()}}});
    }

private:
    DeviceUpdateOutcome Outcome(bool updated) const {
        DeviceUpdateOutcome o;
        const UpdateVerification& v = form_.Verification;
        o.skipped = v.verdict() == Verdict::Skipped;
        o.updated = updated && !o.skipped;
        const UpdateVerification::Shown shown = VerificationShown(form_);
        o.versionBefore = shown.before;
        o.versionAfter = shown.after;
        o.verdict = shown.verdict;
        o.said = updated ? form_.StatusText() : boxes_.LastFailure();
        if (o.said.isEmpty()) o.said = boxes_.Last();
        if (o.said.isEmpty()) o.said = form_.StatusText();
        if (!updated) o.linkLost = LostLinkReason(form_);
        return o;
    }

    TForm1& form_;
    DeviceBoxes& boxes_;
    QString file_;
    QByteArray image_;
};

// update FILE --ids IDS.
int RunBatchUpdate(TForm1& form, const QString& idText) {
    QString error;
    const std::optional<std::vector<uint32_t>> ids = bus::ParseDeviceIds(idText, &error);
    if (!ids) {
        return PrintUsageError("--ids: " + error);
    }
    const UpdateRoute route = form.UpdateRouteNow();
    if (route == UpdateRoute::NetworkUpdate) {
        return PrintUsageError(
            "--ids: the network update reaches the one device at the IP address, not devices by Device ID");
    }
    // A relay carries one byte of each ID: an ID it cannot carry refuses the whole
    // list before the first device, as a bad list does.
    if (!form.RelayedDeviceIdAccepted(ids->back())) return 2;
    // So does the boot loader's frame, on the loader routes.
    if (!form.LoaderDeviceIdAccepted(route, ids->back())) return 2;
    const QString file = form.Edit1->text();
    const QByteArray image = FileBytes(file);
    if (!ImageAccepted(form, route)) {
        PrintSummary(0, static_cast<qint64>(ids->size()));
        return 1;
    }

    DeviceBoxes boxes(MessageBoxes());
    ScopedMessageBoxService useDeviceBoxes(&boxes);
    WindowBatchHost host(form, boxes, file, image);
    const BatchSummary summary = RunBatchUpdate(*ids, host);
    PrintSummary(summary.succeeded, static_cast<qint64>(ids->size()));
    return summary.AllSucceeded() ? 0 : 1;
}

}  // namespace

void PrintStatusAndInitial(const TForm1& form) {
    const QString status = form.StatusText();
    if (!status.isEmpty()) PrintResult("STATUS", status);
    PrintResult("INITIAL", form.la_Initial->text().trimmed());
}

int RunUpdateCommand(TForm1& form, const CliOptions& o) {
    if (o.args.size() != 1) {
        return PrintUsageError("update FILE");
    }
    if (o.type || o.model) ShowModelPageControls(form);
    // A person can only press the button when the layout shows it and it is enabled.
    if (form.DKV_XS_L_K->isHidden() || !form.DKV_XS_L_K->isEnabled()) {
        std::fprintf(stderr, "zentrup-cli: the update button is not shown with the selected family\n");
        return 1;
    }
    form.Edit1->setText(o.args[0]);
    if (o.ids) return RunBatchUpdate(form, *o.ids);
    PressUpdateButton(form);
    PrintStatusAndInitial(form);
    const UpdateVerification::Shown shown = VerificationShown(form);
    PrintResult("VERIFY", shown.verdict);
    PrintResult("FWVER_BEFORE", shown.before);
    PrintResult("FWVER_AFTER", shown.after);
    return 0;
}
