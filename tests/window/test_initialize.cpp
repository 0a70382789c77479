// "Initialize Device" end to end: the window against simulated frame devices, text
// devices, RIZ / MTZ2000 controllers and a network control unit; which request each
// route and family gets, what the page and the status bar show, and the failures.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <memory>
#include <string>
#include <vector>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "sim/ControllerDevice.h"
#include "sim/NcuUnit.h"
#include "sim/Simulator.h"
#include "sim/UploadDevice.h"
#include "support/QStringPrinter.h"
#include "support/QtApp.h"
#include "support/Window.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Item indexes in rgTypeSelect, passed to Select() as the type. They must follow the order of the
// items in that radio group.
constexpr int kTypeTW = 0, kTypeS = 1, kTypeL = 2, kTypeMtz = 3, kTypeOthers = 4;

// The recording box service logs this question like any other message, so it comes first in the
// expected list of every run that gets as far as asking.
const QString kQuestion = "WARNING: Are you sure you want the device to initialize?";
const QString kFinished = "Initialize Device Finish.";
// The relay block of the initialize command for device 1: wait value 300.
const Bytes kRelayBlock = {0x01, 0x00, 0x2C, 0x01, 0x63, 0x01, 0x00, 0x63};

// The framed requests a simulated device (or controller) received.
std::vector<sim::Request> Requests(const sim::Simulator& s) {
    // Raw bytes that did not form a request are skipped. A text device's traffic therefore never
    // shows up here, and the text test reads the transcript itself.
    std::vector<sim::Request> out;
    for (const sim::TranscriptEntry& e : s.Transcript())
        if (e.dir == sim::TranscriptEntry::Received && e.request) out.push_back(*e.request);
    return out;
}

// Builds an expected request for whole-value comparison. The second field is 1 in every request
// these tests expect, so only the remaining fields are parameters.
sim::Request Framed(sim::FrameKind kind, uint32_t address, uint8_t command, uint8_t sub, Bytes data) {
    return sim::Request{kind, 1, address, command, sub, std::move(data)};
}

// Shared setup: a form whose message boxes are recorded and answered by the test, with pauses cut
// to a twentieth. Tests that loop over cases replace the form and use a simulator of their own for
// each case, so that no state carries over.
class InitializeTest : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        SetPauseScale(0.05);
        boxes.answerYes = true;
        form = std::make_unique<TForm1>();
    }
    void TearDown() override {
        // The form goes first, while the pauses are still short and the box service and simulator
        // it may use still exist.
        form.reset();
        SetPauseScale(1.0);
    }
    void Select(int type, int model) {
        form->rgTypeSelect->SetItemIndex(type);
        form->rgModelSelect->SetItemIndex(model);
    }
    // Puts an upload device behind the simulator's frame interface. The returned pointer shares
    // state with the installed device, which lets a test add faults and count initializations
    // while the form talks to it. Tests call this before they start the port.
    std::shared_ptr<sim::UploadDevice> DeviceOn(sim::Simulator& s) {
        auto u = std::make_shared<sim::UploadDevice>();
        sim::FrameDevice d;
        sim::UploadDevice::Attach(d, u);
        s.WithDevice([&](sim::FrameDevice& dev) { dev = d; });
        return u;
    }
    QStringList Boxes() const { return boxes.Lines(); }

    // Declaration order matters: members are destroyed in reverse, so the form goes before the box
    // service, and the service registration goes before the recorder it points to.
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    sim::Simulator sim;
    std::unique_ptr<TForm1> form;
};

// ---- Straight to the device ----------------------------------------------------------

TEST_F(InitializeTest, FramedFamiliesGetTheirFrame) {
    struct Case {
        const char* name;
        int type, model;
        sim::FrameKind kind;
    };
    // The type decides the route as much as the model does. Model 39 gets a narrow frame as S or L
    // here, but is handled as a text device under T/W and is refused under MTZ.
    const Case cases[] = {
        {"model 0", kTypeS, 0, sim::FrameKind::Narrow},
        {"model 13", kTypeL, 13, sim::FrameKind::Narrow},
        {"model 33", kTypeOthers, 33, sim::FrameKind::Narrow},
        {"QJ reader as S", kTypeS, 39, sim::FrameKind::Narrow},
        {"QJ reader as L", kTypeL, 39, sim::FrameKind::Narrow},
        {"model 8", kTypeMtz, 8, sim::FrameKind::Wide},
        {"QJ controller", kTypeMtz, 40, sim::FrameKind::Wide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim::Simulator s;
        auto u = DeviceOn(s);
        Select(c.type, c.model);
        form->Device_ID->setText("1");
        ConnectSerial(*form, s.StartPty(), nullptr);
        // Drops whatever connecting exchanged, so that the comparison below sees only what the
        // click sent.
        s.ClearTranscript();

        form->InitializeClick();

        // Comparing the whole list also proves that the command went out exactly once, with
        // nothing before or after it. The address 1 comes from the Device_ID field.
        EXPECT_EQ(Requests(s), (std::vector{Framed(c.kind, 1, 1, 0x63, {0x63})}));
        EXPECT_EQ(u->Initializations(), 1u);
        EXPECT_EQ(Boxes(), QStringList{kQuestion});
        EXPECT_EQ(form->StatusText(), kFinished);
        // A cleared label holds one space, not an empty string. Framed devices leave it that way;
        // only text devices write a result there.
        EXPECT_EQ(form->la_Initial->text(), " ");
        EXPECT_TRUE(form->Button9->isEnabled());
    }
}

TEST_F(InitializeTest, RefusedCommandIsReportedWithItsNumber) {
    auto u = DeviceOn(sim);
    u->AddFault({sim::UploadStepKind::Initialize, -1, 1, false, 3});
    Select(kTypeS, 0);
    ConnectSerial(*form, sim.StartPty(), nullptr);
    // Disabled beforehand so that the check below proves the failed command enabled it.
    form->btnReadVersion->setEnabled(false);

    form->InitializeClick();

    EXPECT_EQ(Boxes(), (QStringList{kQuestion, "ERROR No. -22: Target not response "}));
    EXPECT_EQ(form->Edit5->text(), "-22");
    EXPECT_EQ(form->edError->text(), "ERROR No. -22");
    EXPECT_TRUE(form->btnReadVersion->isEnabled());
    // The finish message appears only on success; after a failure the status bar stays empty.
    EXPECT_EQ(form->StatusText(), "");
}

// ---- Relayed -------------------------------------------------------------------------

TEST_F(InitializeTest, ControllersRelayTheCommand) {
    struct Case {
        const char* name;
        bool riz, mtz2000;
        sim::ControllerKind kind;
        uint8_t relaySub;
    };
    // With both boxes ticked the MTZ2000 route wins, which shows in the sub-command: 0x50 and not
    // 0x19.
    const Case cases[] = {
        {"RIZ", true, false, sim::ControllerKind::Riz, 0x19},
        {"MTZ2000", false, true, sim::ControllerKind::Mtz2000, 0x50},
        {"both ticked: MTZ2000", true, true, sim::ControllerKind::Mtz2000, 0x50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim::Simulator s;
        auto u = std::make_shared<sim::UploadDevice>();
        sim::FrameDevice inner;
        sim::UploadDevice::Attach(inner, u);
        sim::ControllerDevice controller;
        controller.kind = c.kind;
        // Must match the RIZ_ID index chosen below. The relay request is addressed to the
        // controller, while the target device is named inside the relay block.
        controller.address = 4;
        controller.bus = {inner};
        s.WithDevice([&](sim::FrameDevice& dev) { dev = controller.AsFrameDevice(); });
        // The family has no command of its own: the relay carries it anyway.
        Select(kTypeMtz, 10);
        {
            // Ticking one box unticks the other; this state comes only from code.
            const QSignalBlocker a(form->RIZ_CheckBox), b(form->MTZ2000_CheckBox);
            form->RIZ_CheckBox->setChecked(c.riz);
            form->MTZ2000_CheckBox->setChecked(c.mtz2000);
        }
        form->RIZ_ID->setCurrentIndex(4);
        ConnectSerial(*form, s.StartPty(), nullptr);
        s.ClearTranscript();

        form->InitializeClick();

        // The relay request is wide and goes to controller 4, with the block as its data. In the
        // block, 0x2C 0x01 is the wait value, low byte first: 0x012C = 300.
        EXPECT_EQ(Requests(s), (std::vector{Framed(sim::FrameKind::Wide, 4, 2, c.relaySub, kRelayBlock)}));
        // Counted on the inner device, so this proves that the controller passed the command on
        // and did not merely accept it.
        EXPECT_EQ(u->Initializations(), 1u);
        EXPECT_EQ(form->StatusText(), kFinished);
    }
}

TEST_F(InitializeTest, NetworkControlUnitRelaysTheCommandOnItsOwnConnection) {
    sim::NcuUnit unit;
    auto u = std::make_shared<sim::UploadDevice>();
    sim::FrameDevice inner;
    sim::UploadDevice::Attach(inner, u);
    unit.AddDevice(inner);
    // Start returns the port the unit listens on, and the form needs it before it connects.
    form->ncu.port = unit.Start(0);
    form->RadioGroup1->SetItemIndex(kModeTcp);
    form->NCU_CheckBox->setChecked(true);
    form->IP->setEditText("127.0.0.1");
    ASSERT_EQ(form->ConnectLink(), 1);

    form->InitializeClick();

    std::vector<Bytes> relayed;
    // Other messages to the unit are ignored; only relay commands are compared.
    for (const sim::NcuMessageEntry& m : unit.ReceivedMessages())
        if (m.code == sim::kNcuRelayCommandCode) relayed.push_back(m.data);
    EXPECT_EQ(relayed, std::vector<Bytes>{kRelayBlock});
    EXPECT_EQ(u->Initializations(), 1u);
    EXPECT_EQ(form->StatusText(), kFinished);
    EXPECT_EQ(Boxes(), QStringList{kQuestion});
    // The connection to the unit must not outlive the command.
    EXPECT_FALSE(form->NcuConnectionOpen());
}

// ---- Text devices (at real pauses) --------------------------------------------------------

TEST_F(InitializeTest, TextDevicesAreToldIniAndAnswerInitialStart) {
    // Overrides the short pauses from SetUp for this test only; the next SetUp shortens them
    // again.
    SetPauseScale(1.0);
    struct Case {
        const char* name;
        int type, model;
        std::string answer;
        QString initial;
        QStringList boxes;  // after the question
        bool linkKept;
    };
    // The error number is the count of bytes received: "Start\r\n" gives 7 and no answer gives 0.
    // "Initialize refused\r\n" is 20 bytes, so it passes the length check and fails on the missing
    // text, with an error that has no number. Model 41 loses its link whether or not the command
    // succeeds.
    const Case cases[] = {
        {"model 5", kTypeTW, 5, "Initial Start\r\n", "Initial Start", {}, true},
        {"QJ reader as T/W", kTypeTW, 39, "\r\nInitial Start OK\r\n", "Initial Start", {}, true},
        {"model 41 is disconnected", kTypeTW, 41, "Initial Start\r\n", "Initial Start", {}, false},
        {"model 41 is disconnected after a failure too", kTypeTW, 41, "", " ",
         {"ERROR No. 0: Connection Failed !"}, false},
        {"answer shorter than 10 bytes", kTypeTW, 5, "Start\r\n", " ", {"ERROR No. 7: Connection Failed !"}, true},
        {"answer without Initial Start", kTypeTW, 5, "Initialize refused\r\n", " ", {"Error: Connection Failed !"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim::Simulator s;
        sim::TextDevice text;
        text.initializeText = c.answer;
        s.SetTextDevice(text);
        Select(c.type, c.model);
        ConnectSerial(*form, s.StartPty(), nullptr);

        form->InitializeClick();

        // The bytes may arrive spread over several transcript entries, so they are joined before
        // comparing.
        std::string received;
        for (const sim::TranscriptEntry& e : s.Transcript())
            if (e.dir == sim::TranscriptEntry::Received) received.append(e.bytes.begin(), e.bytes.end());
        // The transcript was not cleared after connecting, so this also shows that connecting sent
        // the text device nothing. No carriage return follows the word.
        EXPECT_EQ(received, "\rini");
        EXPECT_EQ(form->la_Initial->text(), c.initial);
        QStringList expected{kQuestion};
        expected += c.boxes;
        EXPECT_EQ(Boxes(), expected);
        EXPECT_EQ(form->StatusText(), c.boxes.isEmpty() ? kFinished : QString());
        EXPECT_EQ(static_cast<bool>(form->link.serialOpen), c.linkKept);
    }
}

TEST_F(InitializeTest, TextFamilyOnTcpFailsAtItsFirstRawSend) {
    sim.SetTextDevice(sim::TextDevice{});
    form->RadioGroup1->SetItemIndex(kModeTcp);
    Select(kTypeTW, 5);
    form->IP->setEditText("127.0.0.1");
    form->PORT->SetText(QString::number(sim.StartTcp()));
    ASSERT_EQ(form->ConnectLink(), 1);
    // Starts disabled as in the refused command test, but here it has to stay so.
    form->btnReadVersion->setEnabled(false);

    form->InitializeClick();

    EXPECT_EQ(Boxes(), (QStringList{kQuestion, "ERROR No. -9: Target not response "}));
    EXPECT_TRUE(sim.Transcript().empty());
    // Only a failed command enables it, not a failed raw send.
    EXPECT_FALSE(form->btnReadVersion->isEnabled());
}

// ---- Nothing sent --------------------------------------------------------------------------

TEST_F(InitializeTest, NothingIsSentWithoutConsentLinkOrCommand) {
    struct Case {
        const char* name;
        int type, model;
        bool answer, connect;
        const char* deviceId;
        QStringList boxes;
    };
    const QString notAvailable = "Initialize Device: This device type cannot be initialized from here.";
    const QString notInteger = QString::fromUtf8(kMainCaption) + ": '1x' is not a valid integer value";
    // The lists show the order of the checks. A family without a command is refused before the
    // question is asked, while a missing link or a bad device ID is reported only after a yes.
    // Model 10 is refused here because no controller is ticked; through a relay it is accepted.
    const Case cases[] = {
        {"cancelled", kTypeS, 0, false, true, "1", {kQuestion}},
        {"not connected", kTypeS, 0, true, false, "1", {kQuestion, "Error: Not connect !!!"}},
        {"device ID not a number", kTypeS, 0, true, true, "1x", {kQuestion, notInteger}},
        {"loader family", kTypeMtz, 10, true, true, "1", {notAvailable}},
        {"model 14", kTypeOthers, 14, true, true, "1", {notAvailable}},
        {"filing family", kTypeL, 42, true, true, "1", {notAvailable}},
        {"QJ reader as MTZ/BWL", kTypeMtz, 39, true, true, "1", {notAvailable}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TForm1>();
        sim::Simulator s;
        auto u = DeviceOn(s);
        Select(c.type, c.model);
        if (c.connect) ConnectSerial(*form, s.StartPty(), nullptr);
        form->Device_ID->setText(c.deviceId);
        // A marker value, so that the single space expected below proves the label is cleared even
        // when nothing is sent.
        form->la_Initial->setText("before");
        // Done after connecting, so that only boxes raised by the click are compared.
        boxes.Clear();
        boxes.answerYes = c.answer;

        form->InitializeClick();

        EXPECT_EQ(Boxes(), c.boxes);
        EXPECT_EQ(form->la_Initial->text(), " ");
        EXPECT_EQ(u->Initializations(), 0u);
        EXPECT_TRUE(Requests(s).empty());
        EXPECT_TRUE(form->Button9->isEnabled());
    }
}

// The Connect button cannot be pressed while the device is being initialized.
TEST_F(InitializeTest, ConnectButtonIsDisabledWhileItRuns) {
    DeviceOn(sim);
    Select(kTypeS, 0);
    ConnectSerial(*form, sim.StartPty(), nullptr);
    // A box service used as a probe: the question is shown in the middle of the run, so Show can
    // read the button's state at that moment. Its Ok answer lets the initialization go on to the
    // end.
    struct Watch : MessageBoxService {
        TForm1* form = nullptr;
        // Starts as true so that the test fails if no box is ever shown.
        bool connectEnabled = true;
        MsgResult Show(const MessageBoxRequest&) override {
            connectEnabled = form->Button9->isEnabled();
            return MsgResult::Ok;
        }
    } watch;
    watch.form = form.get();
    // Takes over from the fixture's recorder. Declared after the probe, it is destroyed before it.
    ScopedMessageBoxService watching(&watch);

    // Goes through the real button, which also covers its connection to the handler; the other
    // tests call InitializeClick directly.
    form->Initialize->click();

    EXPECT_FALSE(watch.connectEnabled);
    EXPECT_TRUE(form->Button9->isEnabled());
    EXPECT_EQ(form->StatusText(), kFinished);
}

}  // namespace
