// Read Version: the checks before anything is sent, the choice of route, and the
// end of a run (the failure box, or the pause and the result).
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "app/TForm1.h"
#include "app/ident/VersionRun.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TCGauge.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {
// The device needs this long after its last answer before the window reads on.
constexpr int kSettleMs = 500;
}  // namespace

void TForm1::btnReadVersionClick() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    RecordAs("version");
    LastReadVersionType = ReadVersion(0);
    RememberReadIdentity(LastReadVersionType);
    if (PendingRecord) {
        PendingRecord->device = LabeledEdit1->Text();
        // A text terminal's answer is its version.
        PendingRecord->versionBefore = LabeledEdit2->Text().isEmpty() ? Edit2->text() : LabeledEdit2->Text();
        if (!PendingRecord->versionBefore.isEmpty()) PendingRecord->type = LastReadVersionType;
        if (PendingRecord->versionBefore.isEmpty() && !OperationFailed) PendingRecord->result = "FAILED";
    }
}

uint8_t TForm1::ReadVersion(uint8_t forUpdate) { return RunReadVersion(forUpdate, 1, 1); }

void TForm1::ShowVersionFailure(Result result) { ShowNumberedFailure(result, "Target not response ", MsgIcon::Error); }

uint8_t TForm1::RunReadVersion(uint8_t forUpdate, int relayAttempts, int narrowAttempts) {
    const OperationScope op = OperationScope::Hold(Operation);
    VersionReplyKind = 0;
    VersionRun run;
    run.forUpdate = forUpdate;
    run.relayAttempts = relayAttempts;
    run.narrowAttempts = narrowAttempts;
    Edit2->setText(QString());
    LabeledEdit1->SetText(QString());
    LabeledEdit2->SetText(QString());

    // A relay would hand the queries to another device: refused before the unit's
    // connection opens or anything goes out.
    if (!RelayedDeviceIdAccepted()) return 0;
    // Through a network control unit every operation opens its own connection.
    if (NcuLinkActive == 1) NCU_Open();
    Label7->hide();
    CGauge1->SetForeColor(Qt::blue);

    if (!RequireOpenLine()) return 0;
    // From here on a unit connection opened above is closed again on every way out.
    if (Device_ID->text().isEmpty()) {
        ShowMessage("NO Device ID", "ERROR", MsgIcon::Error);
        CloseOperationNcu();
        return 0;
    }
    if (btnReadVersion->isHidden()) {
        CloseOperationNcu();
        return 0;
    }
    // An address that is not a number is refused before anything goes to the device.
    if (!DeviceIdValue(&run.deviceAddress)) {
        CloseOperationNcu();
        return 0;
    }
    run.model = rgModelSelect->ItemIndex();

    const std::unique_ptr<route::Route> route = RouteNow();
    run.route = route->kind();
    const Result result = VersionRequests(run, *route);

    // Only the last request decides; earlier ones of the chain just chose the next.
    if (result.Failed()) {
        ShowVersionFailure(result);
        CloseOperationNcu();
        return 0;
    }
    Pause(kSettleMs);
    ShowVersionAnswer(run);
    CloseOperationNcu();

    // The device type byte for the update's model check.
    if (run.route != route::Kind::Direct) return run.answer.At(0);
    if (run.readMode == ident::ReadText) return 0;  // no type in a text answer
    if (run.readMode == ident::ReadLoader && VersionReplyKind == 2) return run.loaderType;
    return link.replyData[0];
}
