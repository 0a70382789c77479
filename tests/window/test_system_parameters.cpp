// The SystemParameter page: the standby light and the key control, sent straight,
// through a RIZ / MTZ2000 controller or through a network control unit.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <memory>
#include <set>

#include "app/TForm1.h"
#include "sim/ControllerDevice.h"
#include "sim/ControllerTables.h"
#include "sim/NcuUnit.h"
#include "sim/Simulator.h"
#include "support/QtApp.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {

// The spaces are part of the text the page shows. Success boxes have an empty caption, and
// RecordingMessageBoxes::Lines() joins caption and text with a colon, so the tests compare against
// ": " + kDone.
const QString kDone = QString::fromUtf8(" 設定完成 ");

// Each test gets its own form, simulator and store. It sets the page's controls, calls the click
// handler directly and then checks three sides: the recorded boxes, the requests in the transcript
// and the values that ended up in the store.
class ParametersPage : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        form = std::make_unique<TForm1>();
        form->SetTabShown(form->SystemParameter, true);
        form->PageControl1->setCurrentWidget(form->SystemParameter);
    }
    // The pause scale outlives the form, so a test that set it to 0 must not pass that on to one
    // that measures the real pause.
    void TearDown() override { SetPauseScale(1.0); }

    // A device on a pseudo-terminal that keeps what it is told.
    void ConnectDeviceBySerial() {
        // The handler shares the fixture's store, so a test can call Refuse() or read values later
        // without installing the device again.
        sim.WithDevice([&](sim::FrameDevice& d) { d.handler = sim::ParameterStore::Handler(store); });
        form->ComboBox2->setEditText(QString::fromStdString(sim.StartPty()));
        ASSERT_EQ(form->ConnectLink(), 1);
    }
    // The parameter requests the simulated device received, in order.
    std::vector<sim::Request> Requests() const {
        // Transcript entries that were sent, or that hold no parsed request, are left out, so the
        // size of the result counts requests only.
        std::vector<sim::Request> out;
        for (const auto& e : sim.Transcript())
            if (e.dir == sim::TranscriptEntry::Received && e.request) out.push_back(*e.request);
        return out;
    }
    // Green is stored as 0xFF and red as 0x01. Open (index 0) gives the key bytes {4, 4}, closed
    // (index 1) gives {0, 4}.
    void Choose(bool green, bool open) {
        (green ? form->GREEN : form->RED)->setChecked(true);
        form->rg_Key_Control->SetItemIndex(open ? 0 : 1);
    }

    // Members are destroyed in reverse order: the form goes first, while the simulator and the box
    // service still exist, and boxes outlives scoped, which holds its address.
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    sim::Simulator sim;
    std::shared_ptr<sim::ParameterStore> store = std::make_shared<sim::ParameterStore>();
    std::unique_ptr<TForm1> form;
};

}  // namespace

TEST_F(ParametersPage, BothParametersStraightToTheDevice) {
    ConnectDeviceBySerial();
    form->Device_ID->setText("1");
    // At the real pause between the two requests.
    Choose(true, false);
    QElapsedTimer t;
    t.start();
    form->BitBtn1Click();
    // Only a lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(t.elapsed(), 400);
    ASSERT_EQ(boxes.shown.size(), 1u) << boxes.Lines().join('\n').toStdString();
    EXPECT_EQ(boxes.shown[0].text, kDone);
    EXPECT_EQ(boxes.shown[0].caption, "");
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::None);
    EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(store->StandbyLight(), 0xFF);
    EXPECT_EQ(store->KeyControl(), (std::vector<uint8_t>{0, 4}));

    const auto requests = Requests();
    // The order matters as well as the count: the standby light (0x67) goes out before the key
    // control (0x32).
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, sim::FrameKind::Narrow);
    EXPECT_EQ(requests[0].command, 1);
    EXPECT_EQ(requests[0].sub, 0x67);
    EXPECT_EQ(requests[1].sub, 0x32);
    EXPECT_TRUE(form->BitBtn1->isEnabled());

    // The second round sends the opposite values, so a store that merely kept the first round's
    // would fail.
    SetPauseScale(0);
    Choose(false, true);
    form->BitBtn1Click();
    EXPECT_EQ(store->StandbyLight(), 0x01);
    EXPECT_EQ(store->KeyControl(), (std::vector<uint8_t>{4, 4}));
}

TEST_F(ParametersPage, Model16HasNoStandbyLight) {
    ConnectDeviceBySerial();
    SetPauseScale(0);
    form->rgModelSelect->SetItemIndex(16);
    // The page is already the current one, so its handler is called by hand to apply the new
    // model.
    form->SystemParameterContextPopup();
    EXPECT_FALSE(form->GroupBox2->isEnabled());
    EXPECT_FALSE(form->GREEN->isEnabled());
    EXPECT_FALSE(form->RED->isEnabled());
    form->BitBtn1Click();
    auto requests = Requests();
    // For this model the light is skipped, not sent and ignored: one click makes a single request
    // and still ends in the success box.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].sub, 0x32);
    EXPECT_EQ(boxes.Lines(), QStringList{": " + kDone});

    // Another model: opening the page enables the light again.
    form->rgModelSelect->SetItemIndex(39);
    // Setting the current page again changes nothing in a QTabWidget, so the test leaves the page
    // and returns to it.
    form->PageControl1->setCurrentWidget(form->Firmware);
    form->PageControl1->setCurrentWidget(form->SystemParameter);
    EXPECT_TRUE(form->GroupBox2->isEnabled());
    form->rgModelSelect->SetItemIndex(16);
    form->PageControl1->setCurrentWidget(form->Firmware);
    form->PageControl1->setCurrentWidget(form->SystemParameter);
    EXPECT_FALSE(form->GroupBox2->isEnabled());
}

TEST_F(ParametersPage, EachFailedParameterIsNamedWithItsOwnNumber) {
    ConnectDeviceBySerial();
    SetPauseScale(0);
    struct Case {
        const char* name;
        std::set<uint8_t> refused;
        bool lightSilent;
        QStringList lines;
        // Edit5 keeps the number of the last failure: when both fail, the key control's -22
        // replaces the light's -10.
        const char* edit5;
    };
    const Case cases[] = {
        {"both good", {}, false, {": " + kDone}, ""},
        // A failed light is reported even though the key control went through.
        {"light refused", {0x67}, false, {"ERROR No. -22: Standby Lights setting fail !"}, "-22"},
        {"keys refused", {0x32}, false, {"ERROR No. -22: Key Control setting fail !"}, "-22"},
        {"both fail", {0x32}, true,
         {"ERROR No. -10: Standby Lights setting fail !", "ERROR No. -22: Key Control setting fail !"}, "-22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        // Without this the number of an earlier case could pass for the result of this one.
        form->Edit5->clear();
        // Each call replaces the earlier set: 0x67, refused in the second case, is accepted again
        // in the third.
        store->Refuse(c.refused);
        if (c.lightSilent) {
            sim::Fault silent;
            silent.kind = sim::Fault::NoAnswer;
            // The silence covers the light's request only. The key control sent by the same click
            // is answered again, with a refusal, hence -10 for the first and -22 for the second.
            sim.SetFault(silent);
        }
        form->BitBtn1Click();
        EXPECT_EQ(boxes.Lines(), c.lines);
        for (const auto& b : boxes.shown) {
            if (b.text != kDone) {
                EXPECT_EQ(b.icon, MsgIcon::Error);
            }
        }
        EXPECT_EQ(form->Edit5->text(), c.edit5);
        EXPECT_TRUE(form->BitBtn1->isEnabled());
    }
}

TEST_F(ParametersPage, NotConnectedOrABadDeviceId) {
    // Started by hand so that the check below can see the refused click stop it.
    form->Timer1->start();
    form->BitBtn1Click();
    EXPECT_EQ(boxes.Lines(), QStringList{"Error: Not connect !!!"});
    EXPECT_FALSE(form->Timer1->isActive());

    ConnectDeviceBySerial();
    boxes.Clear();
    form->Device_ID->blockSignals(true);  // its own change check would show the box too
    form->Device_ID->setText("12a");
    form->Device_ID->blockSignals(false);
    form->BitBtn1Click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.contains("12a")) << boxes.shown[0].text.toStdString();
    // The bad number is caught before anything is sent, so neither parameter reaches the device.
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(form->BitBtn1->isEnabled());
}

TEST_F(ParametersPage, ThroughRizAndMtz2000Controllers) {
    SetPauseScale(0);
    // The target device, number 5, sits on the bus behind a controller with address 3. Both rounds
    // copy it, but its handler writes to the one shared store.
    sim::FrameDevice inner;
    inner.address = 5;
    inner.handler = sim::ParameterStore::Handler(store);
    const uint16_t port = sim.StartTcp(0);
    form->RadioGroup1->SetItemIndex(1);
    form->IP->setEditText("127.0.0.1");
    form->PORT->SetText(QString::number(port));
    form->Device_ID->setText("5");
    form->RIZ_ID->setCurrentIndex(3);

    struct Case { sim::ControllerKind kind; QCheckBox* box; uint8_t sub; };
    const Case cases[] = {
        {sim::ControllerKind::Riz, form->RIZ_CheckBox, 0x19},
        {sim::ControllerKind::Mtz2000, form->MTZ2000_CheckBox, 0x50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sub);
        sim::ControllerDevice controller;
        controller.kind = c.kind;
        controller.address = 3;
        controller.bus = {inner};
        sim.WithDevice([&](sim::FrameDevice& d) { d = controller.AsFrameDevice(); });
        // The fixture's simulator serves both rounds, so the first round's requests must go before
        // the count of two is checked.
        sim.ClearTranscript();
        boxes.Clear();
        c.box->setChecked(true);  // before connecting: ticking it closes an open link
        ASSERT_EQ(form->ConnectLink(), 1);
        Choose(false, true);
        form->BitBtn1Click();
        EXPECT_EQ(boxes.Lines(), QStringList{": " + kDone});
        const auto requests = Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].kind, sim::FrameKind::Wide);
        EXPECT_EQ(requests[0].address, 3u);
        EXPECT_EQ(requests[0].command, 2);
        EXPECT_EQ(requests[0].sub, c.sub);
        // The wide frame is addressed to the controller (3), while its data starts with the
        // device's own number, 05. The sub numbers 0x67 and 0x32 are those of a direct request,
        // followed by 01 00 before one value byte and 02 00 before two.
        EXPECT_EQ(requests[0].data, (std::vector<uint8_t>{0x05, 0x00, 0x2C, 0x01, 0x67, 0x01, 0x00, 0x01}));
        EXPECT_EQ(requests[1].data, (std::vector<uint8_t>{0x05, 0x00, 0x2C, 0x01, 0x32, 0x02, 0x00, 0x04, 0x04}));
        EXPECT_EQ(store->StandbyLight(), 0x01);
        // ConnectLink() closes a link that is open and returns 0, so the next round's call opens
        // one again.
        EXPECT_EQ(form->ConnectLink(), 0);
        c.box->setChecked(false);
    }
}

TEST_F(ParametersPage, ThroughANetworkControlUnit) {
    SetPauseScale(0);
    sim::NcuUnit unit;
    const uint16_t port = unit.Start(0);
    sim::FrameDevice device;
    device.address = 1;
    device.handler = sim::ParameterStore::Handler(store);
    unit.AddDevice(device);
    form->RadioGroup1->SetItemIndex(1);
    form->NCU_CheckBox->setChecked(true);
    form->IP->setEditText("127.0.0.1");
    // The unit's port is set on the form's ncu member, not in the PORT box that the controller
    // test fills.
    form->ncu.port = port;
    ASSERT_EQ(form->ConnectLink(), 1);

    Choose(true, false);
    form->BitBtn1Click();
    EXPECT_EQ(boxes.Lines(), QStringList{": " + kDone});
    EXPECT_FALSE(form->NcuConnectionOpen());  // the operation closed its connection
    const auto received = unit.ReceivedMessages();
    ASSERT_EQ(received.size(), 3u);  // login and the two relayed commands
    EXPECT_EQ(received[1].code, sim::kNcuRelayCommandCode);
    // Entry 0 is the login, so the relayed commands start at 1. Their data has the layout used
    // through a controller, here for device 1 with green as FF.
    EXPECT_EQ(received[1].data, (std::vector<uint8_t>{0x01, 0x00, 0x2C, 0x01, 0x67, 0x01, 0x00, 0xFF}));
    EXPECT_EQ(received[2].data, (std::vector<uint8_t>{0x01, 0x00, 0x2C, 0x01, 0x32, 0x02, 0x00, 0x00, 0x04}));
    EXPECT_EQ(store->KeyControl(), (std::vector<uint8_t>{0, 4}));

    // A unit that refuses the device's key control: the box, and still closed.
    boxes.Clear();
    store->Refuse({0x32});
    // The first click closed its connection and ConnectLink() is not called again, so this
    // operation has to open its own.
    form->BitBtn1Click();
    // The light is still accepted, so the refused key control is the only box.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Key Control setting fail !");
    EXPECT_FALSE(form->NcuConnectionOpen());
    EXPECT_TRUE(form->btnReadVersion->isEnabled());
}
