// The Legitimate_Card page: counting, filling with test entries and clearing the
// legal-card list and the card records of the controller chosen in RIZ_ID. The
// requests are the engine's; the page shows the counts and holds the read button
// back while a store is cleared.
#include <QComboBox>
#include <QPushButton>
#include <algorithm>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "app/WindowHost.h"
#include "link/LinkFieldText.h"
#include "maint/ControllerCards.h"
#include "platform/Pause.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr uint32_t kTcpConnectTimeoutMs = 5000;

// A broken connection is opened again as the connection row says.
class WindowCardsHost : public CardsHost, public WindowHost {
public:
    explicit WindowCardsHost(TForm1& form) : WindowHost(form) {}
    bool ReopenLink() override { return form_.ReopenLinkForCards(); }
};
}  // namespace

// A connection that broke (-19) is opened again as the connection row says; the
// outcome shows in the request that follows. A PORT text that is no port number
// has shown its message and ends the read: nothing more is sent.
bool TForm1::ReopenLinkForCards() {
    link.Close();
    CloseLinkComponents();
    Pause(kCardReconnectGapMs);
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

// The page's requests go to the controller itself, numbered by RIZ_ID's index; the
// result of the last one stays in LastCardRequestResult.
void TForm1::SendCardRequest(const CardRequest& request) {
    WindowCardsHost host(*this);
    ControllerCards cards(link, static_cast<uint32_t>(std::max(0, RIZ_ID->currentIndex())), host);
    LastCardRequestResult = cards.Send(request);
}

void TForm1::Button8Click() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    RecordAs("cards");
    WindowCardsHost host(*this);
    ControllerCards cards(link, static_cast<uint32_t>(std::max(0, RIZ_ID->currentIndex())), host);
    const CardCountsRead read = cards.ReadCounts();
    LastCardRequestResult = cards.LastResult();
    // A count that could not be read keeps what is shown.
    if (read.counts) {
        LabeledEdit3->SetText(QString::number(read.counts->legalCards));
        LabeledEdit4->SetText(QString::number(read.counts->cardRecords));
    }
    if (read.fingerprintPersons) LabeledEdit5->SetText(QString::number(*read.fingerprintPersons));
}

void TForm1::Button10Click() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    RecordAs("cards");
    SendCardRequest(AddTestLegalCardsRequest(static_cast<uint32_t>(CSpinEdit1->Value())));
}

void TForm1::Button11Click() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    RecordAs("cards");
    SendCardRequest(AddTestCardRecordsRequest(static_cast<uint32_t>(CSpinEdit1->Value())));
}

void TForm1::Button6Click() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    RecordAs("cards");
    // The counts are not read again until the controller has finished clearing.
    SetControlEnabled(Button8, false);
    CardButtonHoldTicks = kClearLegalCardsHoldTicks;
    SendCardRequest(ClearLegalCardsRequest());
}

void TForm1::Button7Click() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    RecordAs("cards");
    SetControlEnabled(Button8, false);
    CardButtonHoldTicks = kClearCardRecordsHoldTicks;
    SendCardRequest(ClearCardRecordsRequest());
}
