// Two older forms of Read Version on controls this build never shows: one request
// per model family (btnReadVersion1), and connect-then-read with retries
// (btnReadVersion_new on the hidden Firmware1 page).
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "app/TForm1.h"
#include "ident/ModelFamilies.h"
#include "ident/ReadMode.h"
#include "ident/VersionFormat.h"
#include "app/ident/VersionRun.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr uint32_t kTimeoutMs = 1000;
constexpr int kSettleMs = 500;
}  // namespace

// Clears three more fields, then shares RunReadVersion with the plain read, allowing three tries
// for each controller or unit request and two for each direct narrow one.
uint8_t TForm1::ReadVersionRetry(uint8_t forUpdate) {
    Edit7->setText(QString());
    LabeledEdit6->SetText(QString());
    LabeledEdit7->SetText(QString());
    return RunReadVersion(forUpdate, 3, 2);
}

void TForm1::btnReadVersion_newClick() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    // The read follows only when ConnectLink returns 1; RunReadVersion takes its scope with Hold,
    // so it runs inside the operation started here.
    if (ConnectLink() == 1) ReadVersionRetry(0);
}

void TForm1::btnReadVersion1Click() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    Edit2->setText(QString());
    LabeledEdit1->SetText(QString());
    LabeledEdit2->SetText(QString());
    const int model = rgModelSelect->ItemIndex();
    if (model < 0) {
        ShowMessage("Select the Model first !", "ERROR", MsgIcon::Warning);
        return;
    }
    if (!RequireOpenLine()) return;
    if (Device_ID->text().isEmpty()) {
        ShowMessage("NO Device ID", "ERROR", MsgIcon::Error);
        return;
    }
    // Some families are not asked at all in this form (their version comes with the
    // loader).
    const families::Form form = families::Of(model).singleRequest;
    if (form == families::Form::None) return;
    VersionRun run;
    // The requests below go out on link itself, so ShowVersionAnswer must take the reply as not
    // relayed.
    run.route = route::Kind::Direct;
    run.model = model;
    if (!DeviceIdValue(&run.deviceAddress)) return;

    // Every early return stands above this line, because only the end of the function enables the
    // button again.
    btnReadVersion1->setEnabled(false);
    // ShowVersionAnswer hands this member to the view, so a kind left by an earlier chained read
    // must not remain.
    VersionReplyKind = 0;
    int r;
    if (form == families::Form::Text) {
        run.readMode = ident::ReadText;
        std::fill(std::begin(run.textAnswer), std::end(run.textAnswer), uint8_t{0xFF});
        static const uint8_t kVersionCommand[2] = {'v', '\r'};
        // Here r tells only how the sending went; ShowTextAnswer later waits and reads the reply
        // into textAnswer.
        r = link.SendRaw(sizeof kVersionCommand, kVersionCommand);
    } else if (form == families::Form::Wide) {
        run.readMode = ident::ReadWide;
        static const uint8_t kData[4] = {0x01, 0x04, 0x00, 0x00};
        int32_t deviceError = 0;
        r = link.TransactWide(run.deviceAddress, 1, 0x29, sizeof kData, kData, kTimeoutMs, &deviceError);
    } else {
        run.readMode = ident::ReadNarrow;
        r = link.TransactNarrow(run.deviceAddress, 0, 0x64, 0, nullptr, kTimeoutMs);
    }
    if (r < 0) {
        ShowVersionFailure(LinkResult(r));
    } else {
        // Zero is not a failure: run.answer then stays empty as constructed, and the pause and
        // ShowVersionAnswer still follow.
        if (r > 0) run.answer = ident::AnswerBytes(link.replyData, static_cast<size_t>(r));
        Pause(kSettleMs);
        ShowVersionAnswer(run);
    }
    btnReadVersion1->setEnabled(true);
}
