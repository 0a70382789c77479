// The window's side of the service record: which route and device an operation
// talked to, how long it took and how it ended, kept when its operation ends.
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <cstdio>
#include <utility>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "isp/ImageLoad.h"
#include "isp/PartialImageNotice.h"
#include "isp/UpdateRoute.h"
#include "maint/InitializeForms.h"
#include "platform/Interruption.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"
#include "toolkit/TStatusBar.h"

namespace {

// How long an update waits for its row before it sends anything.
constexpr int kStartRowWaitMs = 2000;

void WarnOnStandardError(const QString& line) {
    std::fprintf(stderr, "zentrup-tool: %s\n", line.toUtf8().constData());
}

}  // namespace

void TForm1::UseRecordLocation(const record::Location& where, std::function<void(const QString&)> warn) {
    RecordsLocation = where;
    Records = std::make_unique<record::Recorder>(where, std::move(warn));
}

void TForm1::ConnectOperationRecords() {
    // The window says it where the technician looks: the status bar's small panel,
    // the reason on its tooltip (and the line on standard error).
    UseRecordLocation(record::SettingsLocation(), [this](const QString& line) {
        WarnOnStandardError(line);
        StatusBar1->SetPanelText(1, "No record");
        StatusBar1->setToolTip(line);
    });
    connect(&Operation, &OperationGuard::Started, this, [this] {
        OperationClock.restart();
        OperationFailure.clear();
        OperationFailed = false;
        PendingRecord.reset();
    });
    connect(&Operation, &OperationGuard::Ended, this, [this] { KeepPendingRecord(); });
    SetMessageBoxObserver([this](const MessageBoxRequest& r, MsgResult answer) {
        if (!Operation.Running() || !BoxTellsFailure(r, answer)) return;
        OperationFailed = true;
        OperationFailure = r.caption + ": " + r.text;
    });
}

record::Entry TForm1::RecordOf(const QString& operation) const {
    record::Entry e;
    e.operation = operation;
    const bool tcp = RadioGroup1->ItemIndex() == kModeTcp;
    if (NCU_CheckBox->isChecked()) {
        e.route = "ncu";
        e.target = IP->currentText() + ':' + QString::number(ncu.port);
    } else {
        if (RIZ_CheckBox->isChecked() || MTZ2000_CheckBox->isChecked()) {
            e.route = RIZ_CheckBox->isChecked() ? "riz" : "mtz2000";
            e.controller = QString::number(std::max(0, RIZ_ID->currentIndex()));
        } else {
            e.route = tcp ? "tcp" : "serial";
        }
        e.target = tcp ? IP->currentText() + ':' + PORT->Text() : ComboBox2->currentText();
    }
    if (operation == "update" && UpdateRouteNow() == UpdateRoute::NetworkUpdate) {
        e.route = "udp";
        e.target = IP->currentText() + ':' + QString::number(UdpDevicePort);
    }
    e.deviceId = Device_ID->text().trimmed();
    return e;
}

void TForm1::RecordAs(const QString& operation) {
    PendingRecord = RecordOf(operation);
    PendingTicket = 0;
    if (operation == "update") RecordImage(*PendingRecord);
    if (!Records) return;
    // The row exists before anything is sent, so a run cut off at any point (a
    // kill, a crash, a second Ctrl-C) leaves it as INTERRUPTED.
    PendingTicket = Records->Start(*PendingRecord);
    // An update may leave a device that does not start: its row is waited for, in
    // the event loop and not for long; a database that does not answer by then gets
    // the row when it can, and the update goes on.
    if (operation == "update") Records->WaitStarted(PendingTicket, kStartRowWaitMs);
}

void TForm1::RecordImage(record::Entry& entry) const {
    // The bytes the update works on, as it read them.
    const ImageFile image = ImageOfUpdate();
    if (image.path.trimmed().isEmpty() || image.read == ImageFile::Read::OpenFailed) return;
    entry.image = QFileInfo(image.path).fileName();
    entry.imageSize = image.size;
    if (image.Whole()) entry.imageSha256 = Sha256Hex(image.bytes);
}

void TForm1::RecordUpdateOutcome(bool succeeded) {
    if (!PendingRecord || PendingRecord->operation != "update") return;
    record::Entry& e = *PendingRecord;
    const UpdateVerification::Shown shown = LastUpdate.verification.ShownFor(LastUpdate.WentThrough());
    e.versionBefore = shown.before;
    e.versionAfter = shown.after;
    e.verdict = shown.verdict;
    // Who answered last: after the update, else before it.
    const std::optional<DeviceIdentity>& who = LastUpdate.verification.after() ? LastUpdate.verification.after() : LastUpdate.verification.before();
    if (who) {
        e.device = who->device;
        e.type = who->type;
    }
    const bool skipped = LastUpdate.verdict() == Verdict::Skipped;
    e.result = skipped ? "SKIPPED" : succeeded && !OperationFailed ? "OK" : "FAILED";
    if (InitializeDeclined)
        e.detail = (OperationFailed ? OperationFailure : StatusText()) + "; " + kInitializeDeclinedText;
    // What the failure box said, and what it leaves in the device.
    if (!LastUpdate.WentThrough() && LastUpdate.imageSent && !skipped)
        e.detail = (OperationFailed ? OperationFailure + "; " : QString()) + kPartialImageNotice;
}

void TForm1::KeepPendingRecord() {
    if (!PendingRecord || !Records) return;
    record::Entry e = std::move(*PendingRecord);
    PendingRecord.reset();
    e.durationMs = OperationClock.isValid() ? OperationClock.elapsed() : 0;
    // A stop (Ctrl-C, the window closed during the operation) is what ended it,
    // whatever its last step said.
    if (interruption::Requested() && e.result != "SKIPPED") e.result = "STOPPED";
    if (e.result.isEmpty()) e.result = OperationFailed ? "FAILED" : "OK";
    if (e.detail.isEmpty()) e.detail = OperationFailed ? OperationFailure : StatusText();
    Records->Finish(std::exchange(PendingTicket, 0), std::move(e));
}
