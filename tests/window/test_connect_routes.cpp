// Connecting through the window: the network control unit route, the routing
// boxes' effect on an open link, and the components a disconnect releases.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>

#include "app/TForm1.h"
#include "comm/TComm.h"
#include "sim/NcuUnit.h"
#include "sim/Simulator.h"
#include "support/QtApp.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {
// Drives a TForm1 in this process against a simulated control unit or device, over loopback ports
// or a pseudo-terminal. The tests set the form's widgets as a user would, then call ConnectLink or
// NCU_Open and read back link state and widgets. ConnectLink works as a toggle: it returns 1 when
// it connects and 0 when the same call ends the link. Message boxes go to a recorder, so a failure
// can be read instead of waiting for a click. The form is created only after EnsureQtApp.
class Routes : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        form = std::make_unique<TForm1>();
    }
    // "TCP/IP" with the unit's box ticked, the unit on its loopback port.
    void RouteThroughUnit(uint16_t port) {
        form->RadioGroup1->SetItemIndex(1);
        form->NCU_CheckBox->setChecked(true);
        form->IP->setEditText("127.0.0.1");
        // The unit's port goes straight into the form's ncu member; the PORT field is not used on
        // this route.
        form->ncu.port = port;
    }
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    // Last member, so it is destroyed first, while the recorder is still installed.
    std::unique_ptr<TForm1> form;
};
}  // namespace

TEST_F(Routes, NcuOpenLogsInAndTheDisconnectWaitsHalfASecond) {
    sim::NcuUnit unit;
    // Port 0 lets the system pick a free one; Start returns the port to use.
    const uint16_t port = unit.Start(0);
    RouteThroughUnit(port);
    ASSERT_EQ(form->ConnectLink(), 1);
    // The route counts as active although no connection exists yet.
    EXPECT_EQ(form->NcuLinkActive, 1);
    EXPECT_FALSE(form->NcuConnectionOpen());  // nothing opens at Connect

    // An operation opens its own connection.
    form->NCU_Open();
    EXPECT_TRUE(boxes.shown.empty()) << boxes.Lines().join('\n').toStdString();
    EXPECT_TRUE(form->NcuConnectionOpen());
    // The unit notices its client a little later than the form does, hence a wait of up to 2
    // seconds instead of a plain check.
    EXPECT_TRUE(unit.WaitForClient(true, 2000));

    // Started right before the call, so the 500 ms are spent inside the disconnect itself. There
    // is no upper limit, as a busy machine may take longer.
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(form->ConnectLink(), 0);
    EXPECT_GE(t.elapsed(), 500);
    EXPECT_FALSE(form->NcuConnectionOpen());
    EXPECT_EQ(form->NcuLinkActive, 0);
    EXPECT_EQ(form->Button9->text(), "Connect");
    EXPECT_TRUE(unit.WaitForClient(false, 2000));
}

TEST_F(Routes, NcuOpenFailuresShowTheirNumber) {
    struct Case { const char* ip; const char* code; int expect; };
    sim::NcuUnit unit;
    const uint16_t port = unit.Start(0);
    const Case cases[] = {
        {"127.0.0.300", "418257", -13},  // not a dotted address
        {"127.0.0.1", "000000", -12},    // the unit refuses the login
    };
    // Both cases share one form and unit. Without Clear() the second would find two boxes and fail
    // the size check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        boxes.Clear();
        unit.SetAccessCode(c.code);
        RouteThroughUnit(port);
        // Must follow RouteThroughUnit, which enters 127.0.0.1. In the first case 300 exceeds 255,
        // the most a part of an address can hold, so the login code plays no part.
        form->IP->setEditText(c.ip);
        form->NCU_Open();
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "Can't connect !");
        EXPECT_EQ(boxes.shown[0].caption, QString("ERROR No. %1").arg(c.expect));
        EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
        EXPECT_EQ(form->Edit5->text(), QString::number(c.expect));
        EXPECT_FALSE(form->NcuConnectionOpen());
    }
}

TEST_F(Routes, NcuOpenWithoutTheBoxDoesNothing) {
    // A new form has the unit's box unticked, and the call returns without a message.
    form->NCU_Open();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(form->NcuConnectionOpen());
}

TEST_F(Routes, ARoutingBoxClosesAnOpenLinkButLeavesPort) {
    sim::Simulator sim;
    const uint16_t port = sim.StartTcp(0);
    form->RadioGroup1->SetItemIndex(1);
    form->IP->setEditText("127.0.0.1");
    form->PORT->SetText(QString::number(port));
    ASSERT_EQ(form->ConnectLink(), 1);
    ASSERT_TRUE(form->link.tcpOpen);
    // PORT is disabled while connected and stays so: the routing box does not enable it.
    form->RIZ_CheckBox->setChecked(true);
    EXPECT_FALSE(form->link.tcpOpen);
    EXPECT_EQ(form->Button9->text(), "Connect");
    EXPECT_TRUE(form->RadioGroup1->isEnabled());
    EXPECT_TRUE(form->IP->isEnabled());
    EXPECT_FALSE(form->PORT->isEnabled());

    // Ticking MTZ2000 unticks RIZ; ticking NCU unticks both and disables the port controls.
    form->MTZ2000_CheckBox->setChecked(true);
    EXPECT_FALSE(form->RIZ_CheckBox->isChecked());
    form->NCU_CheckBox->setChecked(true);
    EXPECT_FALSE(form->MTZ2000_CheckBox->isChecked());
    EXPECT_FALSE(form->ComboBox4->isEnabled());
    // PORT has been disabled since the connect. Unticking NCU below is the first step that enables
    // it again, together with ComboBox4.
    EXPECT_FALSE(form->PORT->isEnabled());
    form->NCU_CheckBox->setChecked(false);
    EXPECT_TRUE(form->ComboBox4->isEnabled());
    EXPECT_TRUE(form->PORT->isEnabled());
}

TEST_F(Routes, TheTerminalsHexChoiceReappliesTheFamilyLayout) {
    // A speed other than the expected 9600, so that the check fails if the layout is not applied
    // again.
    form->ComboBox4->setCurrentText("115200");
    // Picks the item not chosen now, 1 to 0 or else to 1, so that the choice really changes
    // whatever the form starts with.
    form->ASCII_HEX->SetItemIndex(form->ASCII_HEX->ItemIndex() == 1 ? 0 : 1);
    EXPECT_EQ(form->ComboBox4->currentText(), "9600");
}

TEST_F(Routes, DisconnectReleasesTheSerialComponent) {
    sim::Simulator sim;
    const std::string pty = sim.StartPty();
    form->Comm1->SetDeviceName(QString::fromStdString(pty));
    // Opened directly and not through ConnectLink, so DisconnectLink has to release the component
    // even though no connect went before.
    form->Comm1->Open();
    ASSERT_TRUE(form->Comm1->Enabled());
    form->DisconnectLink();
    EXPECT_FALSE(form->Comm1->Enabled());
}
