// The Legitimate_Card page: counting, filling with test entries and clearing the
// legal-card list and the card records of a controller.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "link/LinkFieldText.h"
#include "link/ResultCodes.h"
#include "maint/CardRequests.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/Pause.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr uint32_t kTcpConnectTimeoutMs = 5000;
// The controller shows new counts a moment after it answered.
constexpr int kBeforeShowingMs = 500;
constexpr int kReconnectGapMs = 200;
}  // namespace

Result TForm1::SendCardRequest(const CardRequest& request) {
    const uint32_t controller = static_cast<uint32_t>(std::max(0, RIZ_ID->currentIndex()));
    int32_t deviceError = 0;
    LastCardRequestResult =
        link.TransactWide(controller, kCardCommand, request.sub, static_cast<uint32_t>(request.data.size()),
                          request.data.empty() ? nullptr : request.data.data(), request.timeoutMs, &deviceError);
    return LinkResult(LastCardRequestResult);
}

// A connection that broke (-19) is opened again as the connection row says; the
// outcome shows in the request that follows. A PORT text that is no port number
// has shown its message and ends the read: nothing more is sent.
bool TForm1::ReopenLinkForCards() {
    link.Close();
    CloseLinkComponents();
    Pause(kReconnectGapMs);
    if (RadioGroup1->ItemIndex() == kModeTcp) {
        uint16_t port = 0;
        if (!TcpPortValue(&port)) return false;
        link.linkMode = LinkTcp;
        link.tcpPort = port;
        if (CopyLinkFieldText(link.ipAddress, IP->currentText())) link.Open(kTcpConnectTimeoutMs);
    } else {
        if (!CopyLinkFieldText(link.portName, ComboBox2->currentText())) return true;
        link.baudRate = ComboBox4->currentText().toUInt();
        link.linkMode = LinkSerial;
        link.Open(0);
    }
    return true;
}

void TForm1::ShowCardCounts(int replyLength) {
    const std::optional<CardCounts> counts = ParseCardCounts(link.replyData, static_cast<size_t>(replyLength));
    if (!counts) return;  // too short to hold the counts: keep what is shown
    Pause(kBeforeShowingMs);
    LabeledEdit3->SetText(QString::number(counts->legalCards));
    LabeledEdit4->SetText(QString::number(counts->cardRecords));
}

void TForm1::Button8Click() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    Result r = SendCardRequest(ReadCountsRequest());
    if (!r.Failed()) {
        ShowCardCounts(r.code);
    } else if (r.IsLink(rc::SocketError)) {
        if (!ReopenLinkForCards()) return;
        Pause(kReconnectGapMs);
        r = SendCardRequest(ReadCountsRequest());
        if (!r.Failed()) {
            ShowCardCounts(r.code);
        } else {
            ShowNumberedFailure(r, "Read Data Error !", MsgIcon::Error);
        }
    }

    r = SendCardRequest(ReadFingerprintPersonsRequest());
    if (r.Failed()) return;
    const std::optional<uint32_t> persons = ParseFingerprintPersons(link.replyData, static_cast<size_t>(r.code));
    if (!persons) return;
    Pause(kBeforeShowingMs);
    LabeledEdit5->SetText(QString::number(*persons));
}

void TForm1::Button10Click() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    SendCardRequest(AddTestLegalCardsRequest(static_cast<uint32_t>(CSpinEdit1->Value())));
}

void TForm1::Button11Click() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    SendCardRequest(AddTestCardRecordsRequest(static_cast<uint32_t>(CSpinEdit1->Value())));
}

void TForm1::Button6Click() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    // The counts are not read again until the controller has finished clearing.
    SetControlEnabled(Button8, false);
    CardButtonHoldTicks = kClearLegalCardsHoldTicks;
    SendCardRequest(ClearLegalCardsRequest());
}

void TForm1::Button7Click() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    SetControlEnabled(Button8, false);
    CardButtonHoldTicks = kClearCardRecordsHoldTicks;
    SendCardRequest(ClearCardRecordsRequest());
}
