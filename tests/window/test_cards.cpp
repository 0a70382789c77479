// The Legitimate_Card page against a simulated controller: reading the counts,
// adding test entries, clearing with the read button held back, and the one
// reconnection after a broken connection. Also the NCU_ISP page, which does nothing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>

#include "app/TForm1.h"
#include "maint/CardRequests.h"
#include "sim/ControllerTables.h"
#include "sim/Simulator.h"
#include "support/QtApp.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {

// Drives the form's card buttons over a loopback TCP link to a simulated controller and checks
// both ends: the requests the simulator recorded, and the edits and message boxes on the form.
// Each test gets its own form, simulator and card store. ConnectController installs the store as
// the device's handler and opens the link, so tests that need answers call it first; what they
// then put into the store is what the form reads back. Message boxes go to a recorder, so an empty
// list proves that nothing was said.
class CardsPage : public testing::Test {
protected:
    // The Qt application has to exist before the form's widgets are built. With the pause scale at
    // 0 a button press runs without its waits; the one test that measures time sets the scale back
    // itself.
    void SetUp() override {
        EnsureQtApp();
        form = std::make_unique<TForm1>();
        SetPauseScale(0);
    }
    // The scale is not a member of the fixture, so without this reset it would carry over into
    // later tests in the same program.
    void TearDown() override { SetPauseScale(1.0); }

    // The controller with number 4 on loopback TCP, keeping a card store.
    void ConnectController() {
        sim.WithDevice([&](sim::FrameDevice& d) {
            d.address = 4;
            d.handler = sim::CardStore::Handler(store);
        });
        // Port 0 lets the system pick a free port; the number returned is the one typed into PORT
        // below.
        port = sim.StartTcp(0);
        form->RadioGroup1->SetItemIndex(1);
        form->IP->setEditText("127.0.0.1");
        form->PORT->SetText(QString::number(port));
        // The index serves as the address: 4 here matches d.address above, as index 1 matches
        // address 1 in OtherFailuresPassWithoutAMessage.
        form->RIZ_ID->setCurrentIndex(4);
        // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper.
        ASSERT_EQ(form->ConnectLink(), 1);
    }
    // Reduces the transcript to the requests the simulator received, oldest first. Replies and
    // entries without a decoded request are dropped, so the size is the number of requests the
    // form sent.
    std::vector<sim::Request> Requests() const {
        std::vector<sim::Request> out;
        for (const auto& e : sim.Transcript())
            if (e.dir == sim::TranscriptEntry::Received && e.request) out.push_back(*e.request);
        return out;
    }
    // The order is legal cards, card records, fingerprint persons, the same as the arguments of
    // SetCounts. The third is shown halved.
    QStringList Shown() const {
        return {form->LabeledEdit3->Text(), form->LabeledEdit4->Text(), form->LabeledEdit5->Text()};
    }

    RecordingMessageBoxes boxes;
    // Holds a pointer to boxes, so it must stay declared after it: members are destroyed in
    // reverse order, and the recorder has to outlive the service.
    ScopedMessageBoxService scoped{&boxes};
    sim::Simulator sim;
    std::shared_ptr<sim::CardStore> store = std::make_shared<sim::CardStore>();
    std::unique_ptr<TForm1> form;
    uint16_t port = 0;
};

}  // namespace

TEST(CardReplies, CountsAreLittleEndianAtTheirPlaces) {
    // The nines are filler that must not leak into a result. The first count takes bytes 7 to 10
    // and the second bytes 11 to 14, so 15 bytes are the least that hold both.
    const uint8_t counts[15] = {9, 9, 9, 9, 9, 9, 9, 0x01, 0, 0, 0, 0x02, 0, 0, 0};
    const auto c = ParseCardCounts(counts, sizeof counts);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->legalCards, 1u);
    EXPECT_EQ(c->cardRecords, 2u);
    EXPECT_FALSE(ParseCardCounts(counts, 14).has_value());  // too short to hold them

    // The value takes bytes 5 to 8. Here it is 5, and halving drops the remainder: 5 / 2 = 2.
    const uint8_t fingerprints[9] = {9, 9, 9, 9, 9, 0x05, 0, 0, 0};
    EXPECT_EQ(ParseFingerprintPersons(fingerprints, 9), 2u);  // halved
    EXPECT_FALSE(ParseFingerprintPersons(fingerprints, 8).has_value());
    // All bits set must be read as unsigned: 0xFFFFFFFF / 2 = 0x7FFFFFFF, where a signed reading
    // would halve -1.
    const uint8_t top[9] = {0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(ParseFingerprintPersons(top, 9), 0x7FFFFFFFu);
}

TEST_F(CardsPage, ReadShowsTheThreeCounts) {
    ConnectController();
    SetPauseScale(1.0);  // the controller's real pauses
    // 4294967295 is the largest 32-bit count and must not appear as -1; the raw 5 appears as 2.
    store->SetCounts(1, 4294967295u, 5);
    QElapsedTimer t;
    t.start();
    form->Button8Click();
    EXPECT_GE(t.elapsed(), 1000);  // 500 ms before each count is shown
    EXPECT_EQ(Shown(), (QStringList{"1", "4294967295", "2"}));
    EXPECT_TRUE(boxes.shown.empty());

    const auto requests = Requests();
    // Three edits are filled from two requests: sub 0x04 brings both card counts, sub 0x24 the
    // fingerprint persons. A fatal check, because the entries are indexed below.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.kind, sim::FrameKind::Wide);
        EXPECT_EQ(r.address, 4u);
        EXPECT_EQ(r.command, 2);
    }
    EXPECT_EQ(requests[0].sub, 0x04);
    EXPECT_TRUE(requests[0].data.empty());
    EXPECT_EQ(requests[1].sub, 0x24);
    EXPECT_EQ(requests[1].data, (std::vector<uint8_t>{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0x73}));
}

TEST_F(CardsPage, AddAndClearTheStores) {
    ConnectController();
    struct Case { const char* name; int count; std::function<void()> press; uint8_t sub; std::vector<uint8_t> data; };
    // When adding, the first data byte names the store (1 legal cards, 2 card records) and the
    // count follows in four bytes, lowest first: 70000 is 0x00011170, sent as 70 11 01 00.
    // Clearing sends one byte and no count, and there card records are 4, not 2.
    const Case cases[] = {
        {"add legal cards", 70000, [&] { form->Button10Click(); }, 0xB5, {0x01, 0x70, 0x11, 0x01, 0x00}},
        {"add card records", 2, [&] { form->Button11Click(); }, 0xB5, {0x02, 0x02, 0x00, 0x00, 0x00}},
        // Not limited to the 65535 the hint names.
        {"beyond the hint", 2147483647, [&] { form->Button10Click(); }, 0xB5, {0x01, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"clear legal cards", 1, [&] { form->Button6Click(); }, 0x03, {0x01}},
        {"clear card records", 1, [&] { form->Button7Click(); }, 0x03, {0x04}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the requests of earlier cases would be counted too, and the check for
        // exactly one would fail.
        sim.ClearTranscript();
        form->CSpinEdit1->SetValue(c.count);
        c.press();
        // Failures are negative, such as -19 and -26 in the tests below.
        EXPECT_GE(form->LastCardRequestResult, 0);
        const auto requests = Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].sub, c.sub);
        EXPECT_EQ(requests[0].data, c.data);
    }
    // The two clearing cases come last in the table, so nothing may be left of the counts added
    // before them.
    EXPECT_EQ(store->LegalCards(), 0u);
    EXPECT_EQ(store->CardRecords(), 0u);
    // The value stays at 3 for all presses: one press gives 3 legal cards, two give 3 + 3 = 6
    // records.
    form->CSpinEdit1->SetValue(3);
    form->Button10Click();
    form->Button11Click();
    form->Button11Click();
    form->Button8Click();
    EXPECT_EQ(Shown(), (QStringList{"3", "6", "0"}));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(CardsPage, ClearingHoldsTheReadButtonForItsTicks) {
    ConnectController();
    struct Case { std::function<void()> press; int ticks; };
    const Case cases[] = {{[&] { form->Button6Click(); }, 11}, {[&] { form->Button7Click(); }, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        c.press();
        EXPECT_EQ(form->CardButtonHoldTicks, c.ticks);
        // The timer's method is called directly, so no real time passes. For 11 ticks the loop
        // makes 10 calls, after which the button must still be held; the eleventh call releases
        // it.
        for (int i = 1; i < c.ticks; ++i) form->SystemTimeTimer();
        EXPECT_FALSE(form->Button8->isEnabled());
        form->SystemTimeTimer();
        EXPECT_TRUE(form->Button8->isEnabled());
        EXPECT_EQ(form->CardButtonHoldTicks, 0);
    }
}

TEST_F(CardsPage, ABrokenConnectionIsOpenedAgainOnce) {
    ConnectController();
    store->SetCounts(7, 8, 18);
    // The connection broke: a TCP link without its socket gives -19.
    form->link.Close();
    form->Button8Click();
    EXPECT_TRUE(boxes.shown.empty()) << boxes.Lines().join('\n').toStdString();
    EXPECT_EQ(Shown(), (QStringList{"7", "8", "9"}));
    EXPECT_TRUE(form->link.tcpOpen);
    // The try on the closed link left nothing in the transcript, so these two are the repeated
    // count request and the fingerprint request.
    EXPECT_EQ(Requests().size(), 2u);

    // Nothing to reconnect to: the second try fails too, and says so.
    form->link.Close();
    sim.Stop();
    // Values unlike 7, 8 and 9, so an edit that was written after all would show.
    store->SetCounts(1, 1, 1);
    form->Button8Click();
    ASSERT_EQ(boxes.Lines(), QStringList{"ERROR No. -19: Read Data Error !"});
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
    EXPECT_EQ(form->Edit5->text(), "-19");
    EXPECT_EQ(Shown(), (QStringList{"7", "8", "9"}));  // the edits keep their values
}

// The reconnection meets a PORT text that is no port number: its message is the
// last word, and nothing more goes to the controller.
TEST_F(CardsPage, APortThatIsNoNumberEndsTheReconnection) {
    ConnectController();
    struct Case { const char* port; const char* message; };
    // The second text is an integer but above 65535, so it passes the number check and fails the
    // range check, each with its own message.
    const Case cases[] = {
        {"abc", "'abc' is not a valid integer value"},
        {"70000", "'70000' is not a valid port number (1 to 65535)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        boxes.Clear();
        sim.ClearTranscript();
        form->link.Close();  // the connection broke: -19
        form->PORT->SetText(c.port);
        form->Button8Click();
        ASSERT_FALSE(boxes.shown.empty());
        EXPECT_EQ(boxes.shown.back().text, c.message);
        // The read error must not be added to the port message; looking at the last box alone
        // would miss an extra one before it.
        EXPECT_EQ(boxes.shown.size(), 1u) << boxes.Lines().join('\n').toStdString();
        EXPECT_TRUE(Requests().empty());  // no fingerprint request, no second count request
        EXPECT_FALSE(form->link.tcpOpen);
    }
}

TEST_F(CardsPage, OtherFailuresPassWithoutAMessage) {
    // A serial link that is not open: no reconnection, no message.
    form->Button8Click();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(form->LastCardRequestResult, -26);

    // A controller without fingerprints, and one whose count answer is too short:
    // what is shown stays as it was.
    sim.WithDevice([&](sim::FrameDevice& d) {
        d.address = 1;
        // Sub 0x24 is refused with status 3. Other requests succeed but bring only three bytes,
        // far below the 15 that ParseCardCounts needs.
        d.handler = [](const sim::Request& req) -> std::optional<sim::Reply> {
            if (req.sub == 0x24) return sim::Reply{3, {0x00}, false};
            return sim::Reply{0, {0x00, 0x01, 0x02}, false};
        };
    });
    form->RadioGroup1->SetItemIndex(1);
    form->IP->setEditText("127.0.0.1");
    form->PORT->SetText(QString::number(sim.StartTcp(0)));
    form->RIZ_ID->setCurrentIndex(1);
    ASSERT_EQ(form->ConnectLink(), 1);
    // The second edit is left empty on purpose: the expected "" shows that no count was written
    // there either.
    form->LabeledEdit3->SetText("5");
    form->LabeledEdit5->SetText("6");
    form->Button8Click();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(Shown(), (QStringList{"5", "", "6"}));
}

TEST_F(CardsPage, CaptionsAsStored) {
    EXPECT_EQ(form->Button8->text(), QString::fromUtf8("讀取合法卡、刷卡紀錄及指紋人數"));
    // The blank at the end belongs to the stored caption, here and in the next line.
    EXPECT_EQ(form->LabeledEdit3->Caption(), QString::fromUtf8("合法卡 "));
    EXPECT_EQ(form->LabeledEdit4->Caption(), QString::fromUtf8("刷卡紀錄 "));
    EXPECT_EQ(form->LabeledEdit5->Caption(), QString::fromUtf8("指紋人數"));
    EXPECT_EQ(form->Label20->text(), QString::fromUtf8("筆數"));
    EXPECT_EQ(form->CSpinEdit1->toolTip(), QString::fromUtf8("筆數範圍1~65535"));
    EXPECT_EQ(form->Button10->text(), QString::fromUtf8("新增合法卡"));
    EXPECT_EQ(form->Button11->text(), QString::fromUtf8("新增刷卡紀錄"));
    EXPECT_EQ(form->Button6->text(), QString::fromUtf8("清除合法卡"));
    EXPECT_EQ(form->Button7->text(), QString::fromUtf8("清除刷卡紀錄"));
}

TEST_F(CardsPage, TheNcuIspPageDoesNothing) {
    ConnectController();
    // Text is put in first, so that a handler clearing the memo or adding to it would be noticed.
    form->Memo3->setPlainText("kept");
    // click() goes through the widgets' signals, unlike the direct handler calls in the other
    // tests, so a handler connected to one of them would run.
    for (QPushButton* b : {form->CLS, form->Read, form->Write, form->Chick_Online}) b->click();
    for (QCheckBox* box : form->PollingIdBoxes) box->click();
    for (QCheckBox* box : form->LPollingIdBoxes) box->click();
    // The sizes matter for the loops above: over an empty list they would click nothing and still
    // pass.
    EXPECT_EQ(form->PollingIdBoxes.size(), 16u);
    EXPECT_EQ(form->LPollingIdBoxes.size(), 30u);
    EXPECT_EQ(form->Memo3->toPlainText(), "kept");
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(form->link.tcpOpen);
}
