// The main window: start-up state, the QJ family layouts, the service-tab
// toggle, the timers' small state machines, the address inputs and the
// connect/disconnect toggle against loopback TCP and a pseudo-terminal.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <pty.h>
#include <unistd.h>

#include "app/TForm1.h"
#include "link/ResultCodes.h"
#include "support/QtApp.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TCGauge.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TClickLabel.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TOpenDialog.h"
#include "toolkit/TPortComboBox.h"
#include "toolkit/TRadioGroup.h"

namespace {

// Models that stay selectable under the "QJ-R" choice, in rising order because EnabledModels
// collects them by index. It must contain 39, the model chosen at start-up.
const std::vector<int> kSModels = {0, 2, 3, 4, 16, 19, 21, 25, 26, 27, 30, 31, 34, 36, 38, 39};
// The same for the "QJ-A" choice, whose preset model is 40. The two lists have no model in common.
const std::vector<int> kMtzBwlModels = {8, 9, 10, 11, 12, 18, 23, 29, 32, 35, 40};

// Asks for the widget's own hidden flag. isVisible() would also be false whenever a parent is not
// on screen, so it could not tell a hidden control from one in a window that has not been opened.
bool Shown(const QWidget* w) { return !w->isHidden(); }

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        form = std::make_unique<TForm1>();
    }

    std::vector<int> EnabledModels() const {
        std::vector<int> out;
        for (int i = 0; i < form->rgModelSelect->Count(); ++i)
            if (form->rgModelSelect->ItemEnabled(i)) out.push_back(i);
        return out;
    }

    QStringList ShownTabs() const {
        QStringList out;
        for (int i = 0; i < form->PageControl1->count(); ++i)
            if (form->PageControl1->isTabVisible(i)) out << form->PageControl1->tabText(i);
        return out;
    }

    // Counts the Click signals of a radio group (its handler runs once per Click).
    std::shared_ptr<int> CountClicks(TRadioGroup* group) {
        // The counter is shared between the caller and the connected lambda, so it stays valid for
        // as long as either needs it, even if the group outlives the test's own copy.
        auto count = std::make_shared<int>(0);
        QObject::connect(group, &TRadioGroup::Click, [count] { ++*count; });
        return count;
    }

    // Only the service items that Label5 toggles, in a fixed order.
    std::vector<bool> ServiceItems() const {
        // Five of the six are tabs, and ISP_File_Mark_Pass is an ordinary widget with its own
        // hidden flag. The toggle test compares against six equal values, so a new item here needs
        // a change there too.
        return {form->TabShown(form->RomEnc), form->TabShown(form->Ver_History),
                form->TabShown(form->HyperTerminal), Shown(form->ISP_File_Mark_Pass),
                form->TabShown(form->ErrorCode_Description), form->TabShown(form->Bus)};
    }

    // The order of these members matters: the form is destroyed first, then the service that
    // receives its messages, then the recorder behind that service.
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scopedBoxes{&boxes};
    std::unique_ptr<TForm1> form;
};

TEST_F(WindowTest, StartsWithTheQjReaderLayout) {
    EXPECT_EQ(form->windowTitle(), "Zentrup Tool  QJ V1.00");
    EXPECT_EQ(form->MainCaption, "Zentrup Tool  QJ V1.00");
    // Minimum and maximum are equal, which fixes the window's size.
    EXPECT_EQ(form->minimumSize(), QSize(464, 537));
    EXPECT_EQ(form->maximumSize(), QSize(464, 537));
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);

    QStringList pages;
    // count() and tabText() include hidden tabs, so this is the full page order. Hiding a tab does
    // not move the others, which is why About keeps index 3.
    for (int i = 0; i < form->PageControl1->count(); ++i) pages << form->PageControl1->tabText(i);
    EXPECT_EQ(pages, QStringList({"ISP_NEW", "Model", "Firmware", "About", "Initialize Device", "RomEnc",
                                  "SystemParameter", "NCU_ISP", "Legitimate_Card", "Ver. History",
                                  "ErrorCode_Description", "HyperTerminal", "Bus", "History"}));
    EXPECT_EQ(ShownTabs(), QStringList({"Firmware", "About", "Initialize Device"}));
    EXPECT_EQ(form->PageControl1->currentWidget(), form->Firmware);
    EXPECT_EQ(form->PageControl1->indexOf(form->About), 3);
    EXPECT_EQ(form->Label5->text(), "All rights reserved");

    EXPECT_EQ(form->rgTypeSelect->ItemIndex(), 1);
    EXPECT_EQ(form->rgModelSelect->ItemIndex(), 39);
    EXPECT_EQ(EnabledModels(), kSModels);
    EXPECT_EQ(form->rgTypeSelect_QJ->ItemIndex(), 0);
    EXPECT_EQ(form->RadioGroup1->ItemIndex(), 0);
    EXPECT_EQ(form->ComboBox4->currentText(), "9600");
    EXPECT_EQ(form->ComboBox2->currentText(), "COM1");
    EXPECT_EQ(form->PORT->Text(), "4660");
    EXPECT_EQ(form->Device_ID->text(), "1");
    EXPECT_EQ(form->RIZ_ID->currentIndex(), 1);
    EXPECT_TRUE(Shown(form->cb_Initialize_CheckBox));
    EXPECT_TRUE(form->cb_Initialize_CheckBox->isChecked());

    // Shown and hidden controls are checked as two separate lists; a control that a layout change
    // moves from one state to the other has to change lists here.
    for (QWidget* w : std::initializer_list<QWidget*>{form->DKV_XS_L_K, form->btnReadVersion, form->LabeledEdit1,
                                                      form->LabeledEdit2, form->Label3, form->ComboBox2,
                                                      form->Label1, form->ComboBox4})
        EXPECT_TRUE(Shown(w)) << w->metaObject()->className();
    for (QWidget* w : std::initializer_list<QWidget*>{
             form->GroupBox9, form->TCPIP_Converter, form->cbWiFi, form->ISP_File_Mark_Pass, form->Label13,
             form->IP, form->PORT, form->PCB_Model, form->Edit2, form->Label7, form->btnReadVersion1,
             form->Button5, form->Device_ID1, form->CSpinEdit3, form->CGauge1, form->PageControl2})
        EXPECT_TRUE(w->isHidden()) << w->metaObject()->className();
    EXPECT_EQ(form->CGauge1->parentWidget(), form->Firmware);  // a hidden part of the Firmware page
    // The five frames of the wait animation lie on top of each other, so showing them in turn
    // looks like one moving label.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(form->WaitLabel(i)->isHidden());
        EXPECT_EQ(form->WaitLabel(i)->pos(), QPoint(136, 16));
    }

    // The places the start-up puts the shared controls.
    EXPECT_EQ(form->DKV_XS_L_K->pos(), QPoint(153, 216));
    EXPECT_EQ(form->LabeledEdit1->pos(), QPoint(112, 90));
    EXPECT_EQ(form->LabeledEdit2->pos(), QPoint(240, 90));
    EXPECT_EQ(form->PCB_Model->pos(), QPoint(177, 76));
    for (QWidget* w : std::initializer_list<QWidget*>{form->Label3, form->ComboBox2, form->Label1, form->ComboBox4,
                                                      form->Label13, form->IP, form->PORT})
        EXPECT_EQ(w->y(), 22);

    const QStringList models = form->rgModelSelect->Items();
    // The indices used below, up to 42, depend on this count, so a wrong one stops the test here.
    ASSERT_EQ(models.size(), 43);
    EXPECT_TRUE(models[0].startsWith("  0. "));
    EXPECT_TRUE(models[9].startsWith("  9. "));
    EXPECT_TRUE(models[10].startsWith("10. "));
    EXPECT_TRUE(models[42].startsWith("42. "));
    EXPECT_EQ(form->PCB_Model->Count(), 6);

    EXPECT_EQ(form->Memo2->toPlainText().split('\n'), ResultCodeLines());
    EXPECT_TRUE(form->Memo2->isReadOnly());
    EXPECT_TRUE(form->Memo1->toPlainText().contains("V1.00"));
    EXPECT_EQ(form->CSpinEdit3->Value(), 500);
    EXPECT_EQ(form->Device_ID1->Value(), 1);
    EXPECT_FALSE(form->LinkConnected());
    // The global pointer must refer to the window just built. Each test creates its own form, so a
    // stale pointer from an earlier one would be caught.
    EXPECT_EQ(Form1, form.get());
    EXPECT_EQ(form->OpenDialog1->DialogFilter(),
              "Binary file (*.BIN) (*.bin);;Hex file (*.HEX) (*.hex);;ROM file (*.ROM) (*.rom);;All (*.*) (*)");
}

// Checks which timers run from the start. The other tests call the tick handlers by hand and
// depend on these intervals and states.
TEST_F(WindowTest, TimersStartAsDesigned) {
    struct Row { QTimer* timer; int intervalMs; bool running; };
    const Row rows[] = {{form->SystemTime, 1000, true}, {form->Timer1, 1000, false},
                        {form->Timer2, 100, false},     {form->Timer4, 200, false},
                        {form->Timer5, 100, true}};
    for (const Row& r : rows) {
        EXPECT_EQ(r.timer->interval(), r.intervalMs);
        EXPECT_EQ(r.timer->isActive(), r.running);
    }
    // Timer3 stands apart from the table because only its state is checked, not its interval.
    EXPECT_FALSE(form->Timer3->isActive());

    form->SystemTimeTimer();
    const QString title = form->windowTitle();
    ASSERT_TRUE(title.startsWith("Zentrup Tool  QJ V1.00  ")) << title.toStdString();
    // The caption with its two trailing spaces is 24 characters long, so the time is looked for
    // behind it. The dots in the pattern accept any separator, and the hour may have one or two
    // digits.
    EXPECT_TRUE(title.mid(24).contains(QRegularExpression("\\d{1,2}.\\d{2}.\\d{2}"))) << title.toStdString();
}

// Picks a family by clicking its button and checks what follows from it: type group, model,
// enabled models, baud rate and the TCP controls.
TEST_F(WindowTest, FamilyChoiceSetsTypeModelAndLayout) {
    struct Case {
        const char* name;
        int mode;              // RadioGroup1: 0 COM, 1 TCP/IP
        int family;            // rgTypeSelect_QJ: 0 R, 1 A
        int type, model;
        const std::vector<int>* enabled;
        const char* baud;      // the user chose 115200 before the family
        bool tcpControls;      // TCPIP_Converter, Label13, IP, PORT shown
    };
    const Case cases[] = {
        {"A over COM", 0, 1, 3, 40, &kMtzBwlModels, "115200", false},
        {"A over TCP/IP", 1, 1, 3, 40, &kMtzBwlModels, "115200", true},
        {"R after A over COM", 0, 0, 1, 39, &kSModels, "9600", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each row, so no layout is left over from the row before.
        form = std::make_unique<TForm1>();
        form->RadioGroup1->SetItemIndex(c.mode);
        // R is already selected at start-up, and choosing it again would do nothing. Going to A
        // first turns the click on R below into a real change.
        if (c.family == 0) form->rgTypeSelect_QJ->SetItemIndex(1);  // leave R to come back to it
        // Entry 7 is 115200. It shows which layouts touch the baud rate: R puts it back to 9600, A
        // leaves the user's choice alone.
        form->ComboBox4->setCurrentIndex(7);
        form->rgTypeSelect_QJ->Button(c.family)->click();

        EXPECT_EQ(form->rgTypeSelect->ItemIndex(), c.type);
        EXPECT_EQ(form->rgModelSelect->ItemIndex(), c.model);
        EXPECT_EQ(EnabledModels(), *c.enabled);
        EXPECT_EQ(form->ComboBox4->currentText(), c.baud);
        for (QWidget* w : std::initializer_list<QWidget*>{form->TCPIP_Converter, form->Label13, form->IP, form->PORT})
            EXPECT_EQ(Shown(w), c.tcpControls);
        EXPECT_EQ(Shown(form->ComboBox2), c.mode == 0);
        EXPECT_TRUE(Shown(form->DKV_XS_L_K));
        EXPECT_TRUE(form->cb_Initialize_CheckBox->isChecked());
        EXPECT_TRUE(form->TabShown(form->InitializeDevice));
    }
}

TEST_F(WindowTest, ReselectingTheSameChoiceRunsNothing) {
    auto qjClicks = CountClicks(form->rgTypeSelect_QJ);
    auto typeClicks = CountClicks(form->rgTypeSelect);
    auto modelClicks = CountClicks(form->rgModelSelect);

    // The baud rate serves as a trace: a second run of the R layout would put it back to 9600 and
    // show itself even if no click had been counted.
    form->ComboBox4->setCurrentIndex(7);
    form->rgTypeSelect_QJ->Button(0)->click();
    form->rgTypeSelect_QJ->SetItemIndex(0);
    EXPECT_EQ(*qjClicks, 0);
    EXPECT_EQ(*typeClicks, 0);
    EXPECT_EQ(*modelClicks, 0);
    EXPECT_EQ(form->ComboBox4->currentText(), "115200");  // the R layout did not run again

    // A change of link mode with "QJ-Axxxx" chosen re-applies the A layout
    // without a change of type group or model.
    form->rgTypeSelect_QJ->SetItemIndex(1);
    EXPECT_EQ(*qjClicks, 1);
    // The counts are taken after the family change, which runs the type handler at least once.
    // That also proves the counter is connected, so the unchanged values checked below mean
    // something.
    const int typeRuns = *typeClicks, modelRuns = *modelClicks;
    EXPECT_GT(typeRuns, 0);
    form->RadioGroup1->Button(1)->click();
    EXPECT_EQ(*typeClicks, typeRuns);
    EXPECT_EQ(*modelClicks, modelRuns);
    EXPECT_EQ(form->rgModelSelect->ItemIndex(), 40);
    EXPECT_TRUE(Shown(form->TCPIP_Converter));
    EXPECT_TRUE(Shown(form->IP));
}

// Click reports a change of the selection, whether code or the user made it, and stays silent when
// the choice remains the same. The steps build on each other, so their order counts.
TEST_F(WindowTest, RadioGroupClicksOnlyOnAChangeOfSelection) {
    TRadioGroup group("g");
    group.SetItems({"a", "b", "c"});
    int clicks = 0;
    QObject::connect(&group, &TRadioGroup::Click, [&] { ++clicks; });
    const struct { const char* step; int index, clicks; } steps[] = {
        {"code selects b", 1, 1}, {"code selects b again", 1, 1}, {"user clicks b", 1, 1},
        {"user clicks a", 0, 2},  {"code clears", -1, 3},         {"code clears again", -1, 3},
    };
    // The first word of the step name decides how it is carried out: "user" presses the button,
    // anything else sets the index from code. Clearing goes from 0 to -1 and counts as a change,
    // the second clearing does not.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        if (QString(s.step).startsWith("user")) group.Button(s.index)->click();
        else group.SetItemIndex(s.index);
        EXPECT_EQ(group.ItemIndex(), s.index);
        EXPECT_EQ(clicks, s.clicks);
    }
    // The last step cleared the group, so no button may still look chosen while ItemIndex reports
    // -1.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(group.Button(i)->isChecked());
}

// Two clicks toggle the items and set the count back to 0. A single tick between them is allowed,
// a second one drops the first click: in "cttc" the last click counts as a new first one, so
// nothing is shown and the count is 1. In "ccc" the pair toggles and the third click remains as 1.
TEST_F(WindowTest, TwoQuickClicksOnAboutToggleTheServiceItems) {
    // 'c' is a click on "All rights reserved", 't' one SystemTime tick.
    const struct { const char* sequence; bool shown; int countAfter; } cases[] = {
        {"cc", true, 0},   {"cccc", false, 0}, {"ctc", true, 0},
        {"cttc", false, 1}, {"ccc", true, 1},   {"ctt", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence);
        form = std::make_unique<TForm1>();
        for (const char* p = c.sequence; *p; ++p) {
            if (*p == 'c') form->Label5Click();
            else form->SystemTimeTimer();
        }
        EXPECT_EQ(ServiceItems(), std::vector<bool>(6, c.shown));
        EXPECT_EQ(form->AboutClickCount, c.countAfter);
        // These pages are no part of the toggle and stay hidden in every sequence, also after the
        // service items have appeared.
        for (QWidget* page : {form->Model, form->ISP_NEW, form->SystemParameter, form->Legitimate_Card, form->NCU_ISP})
            EXPECT_FALSE(form->TabShown(page));
    }
}

TEST_F(WindowTest, PleaseWaitFramesCycleAndResumeAfterARestart) {
    // Gives the index of the one visible frame, or a negative number otherwise: -1 when none is
    // shown, -3 when two are. Two frames shown together therefore cannot be taken for a correct
    // one.
    auto shownFrame = [&] {
        int shown = -1, count = 0;
        for (int i = 0; i < 5; ++i)
            if (Shown(form->WaitLabel(i))) shown = i, ++count;
        return count == 1 ? shown : -1 - count;
    };
    // The timer is started for its active state alone. The test runs no event loop, so it makes
    // each tick itself and the real one cannot come in between.
    form->Timer1->start();
    const int expected[] = {0, 1, 2, 3, 4, 0, 1};
    for (int frame : expected) {
        form->Timer1Timer();
        EXPECT_EQ(shownFrame(), frame);
    }
    form->SystemTimeTimer();  // the animation runs: the frame stays
    EXPECT_EQ(shownFrame(), 1);
    // With the animation stopped, the next SystemTime tick clears the frame left on screen.
    form->Timer1->stop();
    form->SystemTimeTimer();
    EXPECT_EQ(shownFrame(), -1);  // none shown
    form->Timer1->start();
    form->Timer1Timer();
    // Frame 1 was the last one shown, and the restart goes on with 2. The position outlives the
    // stop; it does not begin again at 0.
    EXPECT_EQ(shownFrame(), 2);
    form->Timer1->stop();
}

// The limit is applied as the value is set: 200 and 64 both become 63, while 63 and 5 stay as they
// are.
TEST_F(WindowTest, DeviceId1IsHeldBelow64) {
    const struct { int set, expected; } cases[] = {{200, 63}, {64, 63}, {63, 63}, {5, 5}};
    for (const auto& c : cases) {
        form->Device_ID1->SetValue(c.set);
        EXPECT_EQ(form->Device_ID1->Value(), c.expected) << c.set;
    }
}

TEST_F(WindowTest, DeviceIdThatIsNoIntegerIsReportedAndKept) {
    // Setting the text is enough to bring up the message; no button has to be pressed.
    form->Device_ID->setText("12a");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "'12a' is not a valid integer value");
    EXPECT_EQ(boxes.shown[0].caption, "Zentrup Tool  QJ V1.00");
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
    EXPECT_EQ(form->Device_ID->text(), "12a");
    EXPECT_TRUE(form->Device_ID->isEnabled());
    EXPECT_TRUE(form->Button9->isEnabled());

    uint32_t address = 0;
    // Reading the address reports the bad text once more, which raises the number of messages to
    // two, and returns false.
    EXPECT_FALSE(form->DeviceIdValue(&address));
    EXPECT_EQ(boxes.shown.size(), 2u);

    // An empty box passes without a message, so a user can clear the old ID before typing a new
    // one.
    for (const char* fine : {"", "17"}) form->Device_ID->setText(fine);
    EXPECT_EQ(boxes.shown.size(), 2u);
    ASSERT_TRUE(form->DeviceIdValue(&address));
    EXPECT_EQ(address, 17u);
}

// Each case fills both fields, changes one control and checks whether the fields survive. What
// matters is whether the route still leads to the same device, not whether the text in a control
// changed.
TEST_F(WindowTest, DeviceAndVersionNameOnlyTheDeviceTheyWereReadFrom) {
    // DEVICE and F/W VER were read from device 1 on COM3; once the controls point at
    // another device they are emptied, and what still reaches device 1 keeps them.
    struct Case {
        const char* what;
        std::function<void(TForm1&)> before;  // the route the fields were read on
        std::function<void(TForm1&)> change;
        bool emptied;
    };
    // An ID of "01" is still device 1, and the IP box has no effect on a serial route, so neither
    // empties the fields. The last two cases first switch to a route on which the changed control
    // counts.
    const Case cases[] = {
        {"the same Device ID written as 01", {}, [](TForm1& f) { f.Device_ID->setText("01"); }, false},
        {"another baud rate", {}, [](TForm1& f) { f.ComboBox4->setCurrentIndex(0); }, false},
        {"the IP box while on a serial port", {}, [](TForm1& f) { f.IP->setEditText("127.0.0.9"); }, false},
        {"another Device ID", {}, [](TForm1& f) { f.Device_ID->setText("3"); }, true},
        {"another port", {}, [](TForm1& f) { f.ComboBox2->setCurrentText("COM7"); }, true},
        {"TCP/IP", {}, [](TForm1& f) { f.RadioGroup1->SetItemIndex(1); }, true},
        {"through a RIZ controller", {}, [](TForm1& f) { f.RIZ_CheckBox->setChecked(true); }, true},
        {"through a network control unit", {}, [](TForm1& f) { f.NCU_CheckBox->setChecked(true); }, true},
        {"the TCP/IP converter", {}, [](TForm1& f) { f.TCPIP_Converter->setChecked(true); }, true},
        {"another family", {}, [](TForm1& f) { f.rgTypeSelect_QJ->SetItemIndex(1); }, true},
        {"another controller", [](TForm1& f) { f.RIZ_CheckBox->setChecked(true); },
         [](TForm1& f) { f.RIZ_ID->setCurrentIndex(5); }, true},
        {"another TCP port", [](TForm1& f) { f.RadioGroup1->SetItemIndex(1); },
         [](TForm1& f) { f.PORT->SetText("4661"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form = std::make_unique<TForm1>();
        form->ComboBox2->setCurrentText("COM3");
        form->IP->setEditText("127.0.0.1");
        form->Device_ID->setText("1");
        // Has to run before the fields are filled, since changing the route empties them and the
        // case would pass without its own change. An empty function means the serial route set up
        // above.
        if (c.before) c.before(*form);
        // As Read Version shows its answer.
        form->LabeledEdit1->SetText("QJ-R1000");
        form->LabeledEdit2->SetText("V 1.05 b01");
        c.change(*form);
        EXPECT_EQ(form->LabeledEdit1->Text(), c.emptied ? "" : "QJ-R1000");
        EXPECT_EQ(form->LabeledEdit2->Text(), c.emptied ? "" : "V 1.05 b01");
    }
}

// Timer5 is already running in the new window, so the countdown needs only the event loop.
TEST_F(WindowTest, UdpWaitCountsDownEvery100msAndStopsAtZero) {
    QElapsedTimer clock;
    clock.start();
    form->UdpWaitTicks = 10;
    // Each pass waits for the next event, which the timer supplies. The limit of 5 seconds ends
    // the loop if the count never reaches zero.
    while (form->UdpWaitTicks != 0 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(form->UdpWaitTicks, 0);
    // The first tick may come at any moment within the first 100 ms, as the timer was not started
    // together with the clock. Ten ticks therefore guarantee just nine full intervals, or 900 ms.
    EXPECT_GE(clock.elapsed(), 900);
    // One more tick at zero must leave the value at zero and not take it below.
    form->Timer5Timer();
    EXPECT_EQ(form->UdpWaitTicks, 0);
}

// ---- Connecting --------------------------------------------------------------

class ConnectTest : public WindowTest {
protected:
    // The mode is set first because changing it applies the layout again; address and port are
    // typed into the finished layout.
    void UseTcp(quint16 port) {
        form->RadioGroup1->SetItemIndex(1);
        form->IP->setEditText("127.0.0.1");
        form->PORT->SetText(QString::number(port));
    }
    // Returns true when all seven controls are enabled and false when all are disabled. A mixture
    // is no valid state and fails the calling test, so the bool always stands for the whole group.
    bool ConnectControlsEnabled() const {
        bool all = true, none = true;
        for (QWidget* w : std::initializer_list<QWidget*>{form->RadioGroup1, form->IP, form->PORT, form->Label3,
                                                          form->ComboBox2, form->Label1, form->ComboBox4}) {
            all = all && w->isEnabled();
            none = none && !w->isEnabled();
        }
        EXPECT_TRUE(all || none) << "the connect controls are enabled together";
        return all;
    }
};

TEST_F(ConnectTest, PortThatIsNoNumberIsRefusedBeforeOpening) {
    // One text with a letter in it and one number above 65535, the highest TCP port.
    for (const char* bad : {"46x0", "70000"}) {
        SCOPED_TRACE(bad);
        boxes.Clear();
        // Goes back to a good port before the bad one is typed, so both rounds begin alike.
        UseTcp(4660);
        form->PORT->SetText(bad);
        EXPECT_EQ(form->ConnectLink(), -1);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_TRUE(boxes.shown[0].text.startsWith(QString("'%1' is not a valid").arg(bad)));
        EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
        EXPECT_FALSE(form->link.tcpOpen);
        EXPECT_TRUE(ConnectControlsEnabled());
        EXPECT_EQ(form->Button9->text(), "Connect");
    }
}

TEST_F(ConnectTest, RefusedTcpConnectShowsTheErrorAndKeepsTheHistory) {
    // Listening without a port number lets the system pick a free one. Closing the socket again
    // gives a port that refuses the connection at once, so the test has no long wait.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();  // nothing listens there now
    UseTcp(port);
    const int items = form->IP->count();
    // Started by hand so that there is something to stop: a failed connect must also end the wait
    // animation.
    form->Timer1->start();

    EXPECT_EQ(form->ConnectLink(), -1);
    EXPECT_EQ(boxes.Lines(), QStringList({"Error: Can't connect !!!!"}));
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
    EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(form->IP->count(), items);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(ConnectControlsEnabled());
    EXPECT_EQ(form->Button9->text(), "Connect");
}

TEST_F(ConnectTest, TcpConnectsToggleAndFillTheSixSlotHistory) {
    // The test never takes a connection from this server. Listening is enough, because the system
    // completes the TCP handshake by itself.
    QTcpServer device;
    ASSERT_TRUE(device.listen(QHostAddress::LocalHost));
    UseTcp(device.serverPort());
    // Two preset entries that are never dialled; the typed address is loopback.
    form->IP->clear();
    form->IP->addItems({"192.0.2.1", "192.0.2.2"});
    // No preset entry may be the current one, or the typed address could be taken as an edit of
    // it.
    form->IP->setCurrentIndex(-1);
    form->IP->setEditText("127.0.0.1");

    // Starting from two entries, each connect appends the address until there are six. After that
    // the oldest slots are overwritten in turn: the fifth connect replaces slot 0 and the sixth
    // slot 1. The same address is stored again each time, without a search for duplicates.
    const struct { int count; const char* slot0; const char* slot1; } afterConnect[] = {
        {3, "192.0.2.1", "192.0.2.2"}, {4, "192.0.2.1", "192.0.2.2"}, {5, "192.0.2.1", "192.0.2.2"},
        {6, "192.0.2.1", "192.0.2.2"}, {6, "127.0.0.1", "192.0.2.2"}, {6, "127.0.0.1", "127.0.0.1"},
    };
    for (const auto& expected : afterConnect) {
        // ConnectLink is a toggle: 1 means connected, 0 disconnected and -1 refused. The second
        // call in this loop is thus the disconnect.
        ASSERT_EQ(form->ConnectLink(), 1);
        EXPECT_TRUE(form->link.tcpOpen);
        EXPECT_EQ(form->link.linkMode, LinkTcp);
        EXPECT_EQ(form->link.tcpPort, device.serverPort());
        EXPECT_EQ(form->Button9->text(), "Disconnect");
        EXPECT_FALSE(ConnectControlsEnabled());
        EXPECT_EQ(form->IP->count(), expected.count);
        EXPECT_EQ(form->IP->itemText(0), expected.slot0);
        EXPECT_EQ(form->IP->itemText(1), expected.slot1);
        // Rewriting the list must not disturb the text in the edit field, even when the slot being
        // replaced is the current one.
        EXPECT_EQ(form->IP->currentText(), "127.0.0.1");

        EXPECT_EQ(form->ConnectLink(), 0);
        EXPECT_FALSE(form->link.tcpOpen);
        EXPECT_EQ(form->Button9->text(), "Connect");
        EXPECT_TRUE(ConnectControlsEnabled());
    }
    EXPECT_TRUE(boxes.shown.empty()) << boxes.Lines().join('\n').toStdString();
}

// Enter in the editable boxes keeps the typed text but adds no item: the IP history
// changes only when a connect succeeds, the port box holds only the tool's names.
TEST_F(ConnectTest, EnterInTheEditableBoxesAddsNoItem) {
    struct Case { QComboBox* box; const char* typed; };
    const Case cases[] = {{form->IP, "127.0.0.9"}, {form->ComboBox2, "/dev/zentrup-typed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const int items = c.box->count();
        c.box->setEditText(c.typed);
        // The main Enter key and the one on the number pad have different key codes, so both are
        // tried.
        for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
            // The key press goes straight to the line edit, so the test needs neither focus nor a
            // visible window.
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(c.box->lineEdit(), &press);
        }
        EXPECT_EQ(c.box->count(), items);
        EXPECT_EQ(c.box->findText(c.typed), -1);
        EXPECT_EQ(c.box->currentText(), c.typed);
    }
    EXPECT_FALSE(form->link.tcpOpen);
}

// The port box offers the device paths present after "COM1".."COM22", looked up
// each time its list opens; the chosen text stays.
TEST_F(WindowTest, PortBoxListsThePresentDevicesWhenItsListOpens) {
    QTemporaryDir fake;
    ASSERT_TRUE(QDir(fake.path()).mkpath("dev"));
    auto* box = qobject_cast<TPortComboBox*>(form->ComboBox2);
    ASSERT_NE(box, nullptr);
    // The box searches below these folders instead of the machine's own, so the result does not
    // depend on what is plugged in. The "sys" folder is never created, so a root that does not
    // exist has to be tolerated.
    box->SetPortRoots({fake.filePath("dev").toStdString(), fake.filePath("sys").toStdString()});
    const QString adapter = fake.filePath("dev/ttyUSB0");
    // Opening for writing creates an empty file, and its name alone makes it look like an adapter.
    // The temporary QFile closes it again at the end of the statement.
    QFile(adapter).open(QIODevice::WriteOnly);
    form->ComboBox2->setEditText("COM2");

    // Opening the list triggers the search; hiding it straight away leaves the refreshed entries
    // in place. With one adapter there are 22 + 1 = 23 of them, and the adapter has index 22.
    box->showPopup();
    box->hidePopup();
    ASSERT_EQ(form->ComboBox2->count(), 23);
    EXPECT_EQ(form->ComboBox2->itemText(21), "COM22");
    EXPECT_EQ(form->ComboBox2->itemText(22), adapter);
    EXPECT_EQ(form->ComboBox2->currentText(), "COM2");

    // Unplugged: gone the next time the list opens.
    QFile::remove(adapter);
    box->showPopup();
    box->hidePopup();
    EXPECT_EQ(form->ComboBox2->count(), 22);
    EXPECT_EQ(form->ComboBox2->currentText(), "COM2");
}

TEST_F(ConnectTest, TerminalPageSetsItsBaudAndPollsWhileConnected) {
    // Two clicks on the label bring up the service tabs, among them the terminal page selected
    // next.
    form->Label5Click();
    form->Label5Click();
    form->PageControl1->setCurrentWidget(form->HyperTerminal);
    // Entering the page is what changes the baud rate, from the 9600 of the start-up layout to
    // 38400.
    EXPECT_EQ(form->ComboBox4->currentText(), "38400");
    EXPECT_EQ(form->ListBox1->currentRow(), 0);
    EXPECT_EQ(form->ListBox2->currentRow(), 0);

    QTcpServer device;
    ASSERT_TRUE(device.listen(QHostAddress::LocalHost));
    UseTcp(device.serverPort());
    ASSERT_EQ(form->ConnectLink(), 1);
    // Polling is tied to the connection made while this page is open: Timer4 starts with the
    // connect and stops with the disconnect.
    EXPECT_TRUE(form->Timer4->isActive());
    EXPECT_EQ(form->ConnectLink(), 0);
    EXPECT_FALSE(form->Timer4->isActive());
}

TEST_F(ConnectTest, SerialConnectTakesPortNameAndBaud) {
    int master = -1, slave = -1;
    char path[128] = {};
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    // The variable leads the name COM3 to the pseudo-terminal. The link still keeps "COM3" as its
    // port name, as the check below shows, so the real path is looked up on opening.
    setenv("ZENTRUP_COM3", path, 1);

    form->ComboBox2->setEditText("COM3");
    form->ComboBox4->setCurrentIndex(7);
    EXPECT_EQ(form->ConnectLink(), 1);
    EXPECT_TRUE(form->link.serialOpen);
    EXPECT_EQ(form->link.linkMode, LinkSerial);
    EXPECT_STREQ(form->link.portName, "COM3");
    EXPECT_EQ(form->link.baudRate, 115200u);
    EXPECT_EQ(form->Button9->text(), "Disconnect");
    EXPECT_FALSE(ConnectControlsEnabled());

    EXPECT_EQ(form->ConnectLink(), 0);
    EXPECT_FALSE(form->link.serialOpen);
    EXPECT_TRUE(ConnectControlsEnabled());
    EXPECT_TRUE(boxes.shown.empty());

    // The environment belongs to the whole process, so a variable left set would send later tests
    // that open COM3 to a closed terminal.
    unsetenv("ZENTRUP_COM3");
    close(slave);
    close(master);
}

TEST_F(ConnectTest, NcuRoutingConnectsWithoutOpeningAnything) {
    // Ticked while "COM" is selected: the switch to "TCP/IP" re-applies the
    // layout, which unticks the box again; the port controls stay disabled.
    form->NCU_CheckBox->setChecked(true);
    // Setting the box changed the mode, the mode applied the layout, and the layout took the tick
    // away again. All of this happens inside the one call above, without an event loop.
    EXPECT_FALSE(form->NCU_CheckBox->isChecked());
    EXPECT_EQ(form->RadioGroup1->ItemIndex(), 1);
    for (QWidget* w : std::initializer_list<QWidget*>{form->Label3, form->ComboBox2, form->Label1, form->ComboBox4,
                                                      form->PORT})
        EXPECT_FALSE(w->isEnabled());

    // Ticked with "TCP/IP" already selected it stays ticked, and Connect only
    // marks the window as routed through the unit.
    form->NCU_CheckBox->setChecked(true);
    ASSERT_TRUE(form->NCU_CheckBox->isChecked());
    // The result is 1 as for a real connection, but neither the TCP nor the serial link is open.
    // Code that wants to know whether the window is connected must ask LinkConnected, which also
    // takes this route into account.
    EXPECT_EQ(form->ConnectLink(), 1);
    EXPECT_EQ(form->NcuLinkActive, 1);
    EXPECT_FALSE(form->link.tcpOpen || form->link.serialOpen);
    EXPECT_EQ(form->Button9->text(), "Disconnect");
    EXPECT_TRUE(form->LinkConnected());

    EXPECT_EQ(form->ConnectLink(), 0);
    EXPECT_EQ(form->NcuLinkActive, 0);
    EXPECT_EQ(form->Button9->text(), "Connect");
    EXPECT_TRUE(boxes.shown.empty());
}

}  // namespace

// Every question the window asks sends or erases something when it is answered Yes
// or OK: Enter, the key a person presses without reading, declines it.
TEST(WindowMessageBoxesTest, EnterDeclinesEveryQuestion) {
    // This test does not use the window fixture, so it has to provide the Qt application itself.
    EnsureQtApp();
    struct Case { MsgButtons buttons; MsgResult enter; };
    // For the two questions with a No button Enter means No, and for OK with Cancel it means
    // Cancel. A box with OK alone has nothing to decline, so Enter confirms it.
    const Case cases[] = {{MsgButtons::YesNo, MsgResult::No},
                          {MsgButtons::OkCancel, MsgResult::Cancel},
                          {MsgButtons::YesNoCancel, MsgResult::No},
                          {MsgButtons::Ok, MsgResult::Ok}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.buttons));
        // Enter goes to the box once it is up; a box that never comes up ends the wait.
        QTimer press;
        // Show does not return until the box is closed, so the key has to come from a timer that
        // runs inside the box's own event loop. It looks for the box every 10 ms.
        press.setInterval(10);
        QElapsedTimer waited;
        waited.start();
        QObject::connect(&press, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Stopped before the key is sent, so that no second Enter can follow while the box
                // is closing.
                press.stop();
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(box, &enter);
            } else if (waited.elapsed() > 10000) {
                press.stop();
                ADD_FAILURE() << "no box came up";
            }
        });
        press.start();
        // These are real message boxes, not the recorder the other tests use, because the default
        // button exists only in the real one.
        EXPECT_EQ(WindowBoxes().Show({"Can't find file mark !!! To continue ISP?", "WRONG", MsgIcon::Question, c.buttons}),
                  c.enter);
    }
}
