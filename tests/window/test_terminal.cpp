// The HyperTerminal page: its hexadecimal text, the message SEND writes, the data
// box's history, the receive display, and round trips with a simulated AT-command
// module over a pseudo-terminal.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>
#include <memory>
#include <string>

#include "app/TForm1.h"
#include "sim/AtModule.h"
#include "sim/Simulator.h"
#include "support/QtApp.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"
#include "tools/HexText.h"
#include "tools/ReceiveDisplay.h"
#include "tools/TerminalHistory.h"
#include "tools/TerminalMessage.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Lets the window run (timer ticks) until the condition holds or the deadline passes.
template <class Pred>
bool WaitFor(Pred pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

}  // namespace

// ---- Plain rules --------------------------------------------------------------

TEST(HexText, GroupsOfThreeFromTheStart) {
    struct Case { const char* text; std::vector<uint8_t> bytes; };
    const Case cases[] = {
        {"0D 0A", {0x0D, 0x0A}},
        {"0D0A", {0x0D}},                  // no separator: the second group starts at "A"
        {"0D 0", {0x0D}},                  // a lone last digit is not read
        {"41-42,43", {0x41, 0x42, 0x43}},  // any separator
        {"ff Fa", {0xFF, 0xFA}},
        {"G1 zz", {0x01, 0x00}},           // other characters count as 0
        {"", {}},
        {"7", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HexTextToBytes(c.text), c.bytes);
    }
}

TEST(TerminalMessage, CommandDataAndEndCode) {
    struct Case { const char* name; TerminalMessageParts parts; std::string bytes; };
    const Case cases[] = {
        {"read command", {true, "AT+VERSION?", false, "ignored", false, "0D 0A"}, "AT+VERSION?\r\n"},
        {"write command, ASCII data", {true, "AT+NAME=", true, "ABC", false, "0D 0A"}, "AT+NAME=ABC\r\n"},
        {"only HEX data", {false, "AT", true, "41 42 43", true, "0D 0A"}, "ABC\r\n"},
        {"empty end code", {true, "AT", false, "", false, ""}, "AT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = BuildTerminalMessage(c.parts);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(*message, Bytes(c.bytes));
    }
}

TEST(TerminalMessage, TheBufferHolds10240BytesAndNoMore) {
    TerminalMessageParts parts{false, "", true, QByteArray(10238, 'A'), false, "0D 0A"};
    ASSERT_TRUE(BuildTerminalMessage(parts).has_value());
    EXPECT_EQ(BuildTerminalMessage(parts)->size(), kTerminalMessageCapacity);
    parts.data += 'A';
    EXPECT_FALSE(BuildTerminalMessage(parts).has_value());
    // The end code counts as well.
    parts = {true, QByteArray(10240, 'A'), false, "", false, "0D"};
    EXPECT_FALSE(BuildTerminalMessage(parts).has_value());
}

TEST(TerminalHistory, TenEntriesThenTheRing) {
    // entries held, ring position before -> slot, ring position after
    struct Case { int entries, before, slot, after; };
    const Case cases[] = {
        {0, 0, -1, 0}, {9, 0, -1, 0},  // room: a new entry, the ring stays
        {10, 0, 0, 1},                 // the eleventh text replaces the first entry
        {10, 1, 1, 2},                 // the twelfth the second
        {10, 9, 9, 0},                 // the ring wraps
        {10, 5, 5, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.entries << " entries at " << c.before);
        int position = c.before;
        EXPECT_EQ(TerminalHistorySlot(c.entries, &position), c.slot);
        EXPECT_EQ(position, c.after);
    }
}

TEST(ReceiveDisplay, AsciiHexAnd0xFF) {
    struct Case { std::vector<uint8_t> read; ReceiveView view; QString line; };
    const Case cases[] = {
        {{0x4F, 0x4B, 0x0D, 0x0A}, ReceiveView::Ascii, "OK\r\n"},
        {{0x4F, 0x4B, 0x0D, 0x0A}, ReceiveView::Hex, " 4F 4B 0D 0A"},
        {{0x4F, 0xFF, 0x4B}, ReceiveView::Ascii, "O"},      // 0xFF ends what is shown
        {{0x4F, 0xFF, 0x4B}, ReceiveView::Hex, " 4F"},
        {{0x4F, 0x00, 0x4B}, ReceiveView::Ascii, "O"},      // a zero byte ends the text
        {{0x4F, 0x00, 0x4B}, ReceiveView::Hex, " 4F 00 4B"},
        {{0xab}, ReceiveView::Hex, " AB"},
    };
    for (const auto& c : cases) {
        uint8_t buffer[kReceiveBufferSize];
        std::fill(std::begin(buffer), std::end(buffer), uint8_t{0xFF});
        std::copy(c.read.begin(), c.read.end(), buffer);
        const size_t count = ShownByteCount(buffer, sizeof buffer);
        EXPECT_EQ(ReceivedLineText(buffer, count, c.view), c.line);
    }
    EXPECT_EQ(WithTimeRecord("OK", "12:00:01"), "OK  12:00:01");
}

// ---- The page ----------------------------------------------------------------

namespace {
class TerminalPage : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        form = std::make_unique<TForm1>();
        form->SetTabShown(form->HyperTerminal, true);
        form->PageControl1->setCurrentWidget(form->HyperTerminal);
        QObject::connect(form.get(), &TForm1::TerminalLineShown, [this](const QString& l) { lines << l; });
    }
    void TearDown() override { SetPauseScale(1.0); }

    // The module on a pseudo-terminal, connected as a person would on this page.
    void ConnectModule() {
        sim.SetStreamDevice(sim::AtModule::AsStreamDevice(module));
        form->ComboBox2->setEditText(QString::fromStdString(sim.StartPty()));
        ASSERT_EQ(form->ConnectLink(), 1);
    }
    // Stops the receive display so a test can tick it by hand once the module's
    // answer is waiting whole at the port.
    void TickByHand() { form->Timer4->stop(); }
    bool AnswerWaiting(int bytes) {
        return sim.WaitUntilIdle(3000) &&
               WaitFor([&] { return form->link.serialHandle.BytesWaiting() >= bytes; }, 3000);
    }
    // Everything the module received since the last clear, in one piece.
    std::string Received() const {
        std::string all;
        for (const auto& e : sim.Transcript())
            if (e.dir == sim::TranscriptEntry::Received) all.append(e.bytes.begin(), e.bytes.end());
        return all;
    }
    void Select(int mode, const QString& command) {
        form->R_W_Command->SetItemIndex(mode);
        QListWidget* list = mode == 1 ? form->ListBox2 : form->ListBox1;
        const auto found = list->findItems(command, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        list->setCurrentItem(found[0]);
    }

    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    sim::Simulator sim;
    std::shared_ptr<sim::AtModule> module = std::make_shared<sim::AtModule>();
    std::unique_ptr<TForm1> form;
    QStringList lines;
};
}  // namespace

TEST_F(TerminalPage, ReadWriteChoiceAndOnlySendDataEnableTheirControls) {
    // (R/W, OnlySendData) -> ListBox1, ListBox2, data box
    struct Case { int mode; bool onlyData; bool list1, list2, data; };
    const Case cases[] = {
        {0, false, true, false, false},
        {1, false, false, true, true},
        {0, true, true, false, true},
        {1, true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.onlyData);
        form->R_W_Command->SetItemIndex(c.mode);
        form->OnlySendData->setChecked(c.onlyData);
        form->R_W_Command->SetItemIndex(1 - c.mode);  // a click each way, ending on c.mode
        form->R_W_Command->SetItemIndex(c.mode);
        EXPECT_EQ(form->ListBox1->isEnabled(), c.list1);
        EXPECT_EQ(form->ListBox2->isEnabled(), c.list2);
        EXPECT_EQ(form->ComboBox1->isEnabled(), c.data);
        EXPECT_EQ(form->Label24->isEnabled(), c.data);
    }
    // Unticking OnlySendData with "Write Command" leaves the data box as it is.
    form->R_W_Command->SetItemIndex(1);
    form->OnlySendData->setChecked(true);
    form->OnlySendData->setChecked(false);
    EXPECT_TRUE(form->ComboBox1->isEnabled());
}

TEST_F(TerminalPage, HiddenLabelFollowsTheChosenHistoryEntry) {
    form->ComboBox1->addItems({"one", "two"});
    form->ComboBox1->setCurrentIndex(1);
    EXPECT_EQ(form->Label25->text(), "1");
    form->ComboBox1->setEditText("typed");
    EXPECT_EQ(form->Label25->text(), "-1");
}

TEST_F(TerminalPage, SendRefusesWithoutALinkAnItemOrAnything) {
    form->SENDClick();
    ASSERT_EQ(boxes.Lines(), QStringList{"Error: Not connect !!!"});
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);

    ConnectModule();
    boxes.Clear();
    form->ListBox1->setCurrentRow(-1);
    form->SENDClick();
    EXPECT_EQ(boxes.Lines(), QStringList{QString::fromUtf8(kMainCaption) + ": List index out of bounds (-1)"});

    boxes.Clear();
    form->OnlySendData->setChecked(true);
    form->ComboBox1->setEditText("");
    form->SENDClick();
    EXPECT_EQ(boxes.Lines(), QStringList{"Error: No data to send !"});
    EXPECT_EQ(form->ComboBox1->count(), 0);

    boxes.Clear();
    form->ComboBox1->setEditText(QString(10239, 'A'));  // with CR LF one byte too many
    form->SENDClick();
    EXPECT_EQ(boxes.Lines(), QStringList{"Error: The message is longer than 10240 bytes and was not sent !"});
    EXPECT_EQ(form->ComboBox1->count(), 0);

    // None of the refused messages reached the module: the next good one comes first.
    boxes.Clear();
    form->OnlySendData->setChecked(false);
    Select(0, "AT");
    form->SENDClick();
    EXPECT_TRUE(boxes.shown.empty()) << boxes.Lines().join('\n').toStdString();
    ASSERT_TRUE(WaitFor([&] { return !module->CommandLines().empty(); }, 3000));
    EXPECT_EQ(Received(), "AT\r\n");
}

TEST_F(TerminalPage, AFailedWriteShowsItsNumber) {
    // The terminal writes to the serial port only; a TCP link has none.
    const uint16_t port = sim.StartTcp(0);
    form->RadioGroup1->SetItemIndex(1);
    form->IP->setEditText("127.0.0.1");
    form->PORT->SetText(QString::number(port));
    ASSERT_EQ(form->ConnectLink(), 1);
    form->SENDClick();
    ASSERT_EQ(boxes.Lines(), QStringList{"ERROR No. -26: Target not response "});
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
    EXPECT_EQ(form->Edit5->text(), "-26");
}

TEST_F(TerminalPage, RoundTripWithTheModuleInBothDisplays) {
    ConnectModule();
    ASSERT_TRUE(form->Timer4->isActive());  // connected on this page

    // At real pauses: the receive display runs by itself.
    Select(0, "AT+VERSION?");
    form->SENDClick();
    const QString answer = "+VERSION:2.0-20100601\r\nOK\r\n";
    ASSERT_TRUE(WaitFor([&] { return lines.join("") == answer; }, 3000)) << lines.join("|").toStdString();
    EXPECT_EQ(Received(), "AT+VERSION?\r\n");

    // Write command with HEX data, answer in the HEX display.
    sim.ClearTranscript();
    lines.clear();
    form->ASCII_HEX_Display->SetItemIndex(1);
    form->ASCII_HEX->SetItemIndex(1);
    Select(1, "AT+NAME=");
    form->ComboBox1->setEditText("41 42 43");
    form->SENDClick();
    ASSERT_TRUE(WaitFor([&] { return lines.join("") == " 4F 4B 0D 0A"; }, 3000)) << lines.join("|").toStdString();
    EXPECT_EQ(Received(), "AT+NAME=ABC\r\n");
    EXPECT_EQ(module->Value("NAME"), "ABC");
    EXPECT_EQ(form->ComboBox1->itemText(0), "41 42 43");  // the sent text joins the history

    form->BB_ClearClick();
    EXPECT_TRUE(form->Memo4->toPlainText().isEmpty());
    // A disconnect stops the display.
    EXPECT_EQ(form->ConnectLink(), 0);
    EXPECT_FALSE(form->Timer4->isActive());
}

TEST_F(TerminalPage, ZeroAnd0xFFBytesEndWhatIsShown) {
    ConnectModule();
    TickByHand();
    SetPauseScale(0);
    module->SetAnswer("AT", {'O', 'K', 0x00, 'Z', 0xFF, 'X', '\r', '\n'});
    Select(0, "AT");

    struct Case { int display; bool timeRecord; QString line; };
    const Case cases[] = {
        {0, false, "OK"},            // the text ends at the zero byte
        {1, false, " 4F 4B 00 5A"},  // 0xFF ends the read's shown bytes
        {0, true, "OK  "},           // followed by the time of day
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        lines.clear();
        form->ASCII_HEX_Display->SetItemIndex(c.display);
        form->CB_TimeRecord->setChecked(c.timeRecord);
        form->SENDClick();
        ASSERT_TRUE(AnswerWaiting(8));
        const QString before = TerminalTimeOfDay();
        form->Timer4Timer();
        const QString after = TerminalTimeOfDay();
        ASSERT_EQ(lines.size(), 1);
        if (c.timeRecord)
            EXPECT_TRUE(lines[0] == c.line + before || lines[0] == c.line + after) << lines[0].toStdString();
        else
            EXPECT_EQ(lines[0], c.line);
        // The bytes behind the 0xFF were taken with the read and are gone.
        form->Timer4Timer();
        EXPECT_EQ(lines.size(), 1);
    }
    // Each read is one line of the memo; the CR LF of a read makes an empty line.
    EXPECT_TRUE(form->Memo4->toPlainText().startsWith("OK\n 4F 4B 00 5A\nOK  ")) << form->Memo4->toPlainText().toStdString();
}

TEST_F(TerminalPage, AnAnswerLongerThanOneReadIsShownInParts) {
    ConnectModule();
    TickByHand();
    std::vector<uint8_t> longAnswer(600);
    for (size_t i = 0; i < longAnswer.size(); ++i) longAnswer[i] = static_cast<uint8_t>('a' + i % 26);
    module->SetAnswer("AT+INQ", longAnswer);
    Select(1, "AT+INQ");
    form->SENDClick();
    ASSERT_TRUE(AnswerWaiting(600));
    for (int tick = 0; tick < 4; ++tick) form->Timer4Timer();
    EXPECT_EQ(lines.join("").toStdString(), std::string(longAnswer.begin(), longAnswer.end()));
    EXPECT_EQ(lines.size(), 3);  // 255 + 255 + 90 bytes
}

TEST_F(TerminalPage, TheHistoryKeepsTenTextsAndThenReplacesInTurn) {
    ConnectModule();
    TickByHand();
    SetPauseScale(0);
    form->OnlySendData->setChecked(true);
    for (int i = 1; i <= 12; ++i) {
        form->ComboBox1->setEditText(QString("t%1").arg(i));
        form->SENDClick();
    }
    EXPECT_TRUE(boxes.shown.empty()) << boxes.Lines().join('\n').toStdString();
    QStringList items;
    for (int i = 0; i < form->ComboBox1->count(); ++i) items << form->ComboBox1->itemText(i);
    EXPECT_EQ(items, (QStringList{"t11", "t12", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"}));
    EXPECT_EQ(form->ComboBox1->currentText(), "t12");
    EXPECT_EQ(form->TerminalHistoryPosition, 2);
    ASSERT_TRUE(WaitFor([&] { return module->CommandLines().size() == 12; }, 3000));
    EXPECT_EQ(module->CommandLines().back(), "t12");

    // A read command with the data box disabled adds nothing.
    form->OnlySendData->setChecked(false);
    Select(0, "AT");
    form->SENDClick();
    EXPECT_EQ(form->ComboBox1->count(), 10);
    EXPECT_EQ(form->TerminalHistoryPosition, 2);
}
