// A Device ID that a relay cannot carry. Through a RIZ / MTZ2000 controller or a
// network control unit the relay block holds one byte of the ID: 260 would reach
// device 4, -1 device 255. Every flow that relays refuses such an ID with one box
// before anything is sent (the unit not even logged in to). Straight to a device the
// frame carries the whole ID, and the card page talks to the controller itself: there
// the ID goes on as before.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "sim/ControllerDevice.h"
#include "sim/NcuUnit.h"
#include "sim/Simulator.h"
#include "support/Images.h"
#include "support/Programs.h"
#include "support/QStringPrinter.h"
#include "support/QtApp.h"
#include "support/Window.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {

const QString kRangeBox = "ERROR: Through a controller or a network control unit a Device ID is 0 to 255";
constexpr uint32_t kController = 2;

// Devices at the addresses a cut ID would reach (256 -> 0, 260 -> 4, -1 -> 255).
std::vector<sim::FrameDevice> DevicesACutIdReaches() {
    std::vector<sim::FrameDevice> out;
    for (uint32_t address : {0u, 4u, 255u}) {
        sim::FrameDevice d;
        d.address = address;
        d.identityAnswers = true;
        out.push_back(d);
    }
    return out;
}

size_t Received(const sim::Simulator& s) {
    size_t n = 0;
    for (const sim::TranscriptEntry& e : s.Transcript())
        if (e.dir == sim::TranscriptEntry::Received) ++n;
    return n;
}

// The window, connected through a controller on a pseudo-terminal or a unit on
// loopback, with the devices a cut ID reaches behind either.
class RelayedRoute {
public:
    enum Via { Controller, Unit };

    explicit RelayedRoute(Via via) : via_(via) {
        form = std::make_unique<TForm1>();
        if (via == Controller) {
            sim::ControllerDevice controller;
            controller.address = kController;
            controller.bus = DevicesACutIdReaches();
            sim.SetDevices({controller.AsFrameDevice()});
            form->RIZ_CheckBox->setChecked(true);
            form->RIZ_ID->setCurrentIndex(static_cast<int>(kController));
            ConnectSerial(*form, sim.StartPty());
        } else {
            for (const sim::FrameDevice& d : DevicesACutIdReaches()) unit.AddDevice(d);
            form->ncu.port = unit.Start(0);
            // QJ-A over WiFi updates by commands, here through the unit.
            form->rgTypeSelect_QJ->SetItemIndex(1);
            form->RadioGroup1->SetItemIndex(kModeTcp);
            form->NCU_CheckBox->setChecked(true);
            form->cbWiFi->setChecked(true);
            form->IP->setEditText("127.0.0.1");
            EXPECT_EQ(form->ConnectLink(), 1);
        }
        // The hidden Model page's layout shows the Firmware page's read button.
        form->btnReadVersion->show();
        sim.ClearTranscript();
    }
    // What reached the controller's line or the unit.
    size_t Sent() const { return via_ == Controller ? Received(sim) : unit.ReceivedMessages().size(); }

    sim::Simulator sim;
    sim::NcuUnit unit;
    std::unique_ptr<TForm1> form;

private:
    Via via_;
};

class RelayedDeviceId : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        SetPauseScale(0.05);
        boxes.answerYes = true;
        ASSERT_TRUE(dir.isValid());
        image = WriteBytesFile(dir.filePath("fw.bin"), Firmware(1100));
    }
    void TearDown() override { SetPauseScale(1.0); }

    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    QTemporaryDir dir;
    QString image;
};

}  // namespace

TEST_F(RelayedDeviceId, EveryRelayingFlowRefusesAnIdOutside0To255BeforeSendingAnything) {
    struct Flow {
        const char* name;
        std::function<void(TForm1&, const QString& id)> press;
    };
    const QString file = image;
    auto byDeviceId = [](void (TForm1::*handler)()) {
        return [handler](TForm1& f, const QString& id) {
            f.Device_ID->setText(id);
            (f.*handler)();
        };
    };
    const Flow flows[] = {
        {"Read Version", byDeviceId(&TForm1::btnReadVersionClick)},
        {"update", [&file](TForm1& f, const QString& id) {
             f.Edit1->setText(file);
             f.Device_ID->setText(id);
             f.DKV_XS_L_KClick();
         }},
        {"Initialize", byDeviceId(&TForm1::InitializeClick)},
        {"system parameters", byDeviceId(&TForm1::BitBtn1Click)},
        // The scan refuses a range that reaches beyond 255.
        {"scan", [](TForm1& f, const QString& id) {
             f.BusRange->setText("250-" + id);
             f.BusScanClick();
         }},
    };
    for (const Flow& flow : flows) {
        for (RelayedRoute::Via via : {RelayedRoute::Controller, RelayedRoute::Unit}) {
            for (const char* id : {"256", "260", "-1"}) {
                if (QString(id) == "-1" && QString(flow.name) == "scan") continue;  // no range ends at -1
                SCOPED_TRACE(std::string(flow.name) + (via == RelayedRoute::Controller ? " via RIZ, " : " via unit, ") +
                             id);
                boxes.Clear();
                RelayedRoute route(via);
                flow.press(*route.form, id);
                EXPECT_EQ(boxes.Lines(), QStringList{kRangeBox});
                EXPECT_EQ(route.Sent(), 0u);
                EXPECT_FALSE(route.form->NcuConnectionOpen());
                EXPECT_FALSE(route.form->Operation.Running());
            }
        }
    }

    // The edges of the rule. 255 still reaches device 255 through the controller.
    {
        boxes.Clear();
        RelayedRoute route(RelayedRoute::Controller);
        route.form->Device_ID->setText("255");
        route.form->btnReadVersionClick();
        EXPECT_TRUE(boxes.shown.empty()) << boxes.Lines().join('\n').toStdString();
        EXPECT_EQ(route.form->LabeledEdit1->Text(), "QJ-R1000");
        ASSERT_GE(Received(route.sim), 1u);
        const std::vector<sim::TranscriptEntry> t = route.sim.Transcript();
        ASSERT_TRUE(t.front().request);
        EXPECT_EQ(t.front().request->data.front(), 0xFF);  // the relay block's device id
    }
    // The card page talks to the controller itself, whatever Device_ID says.
    {
        boxes.Clear();
        RelayedRoute route(RelayedRoute::Controller);
        route.form->Device_ID->setText("260");
        route.form->Button8Click();
        EXPECT_FALSE(boxes.Lines().contains(kRangeBox));
        ASSERT_GE(Received(route.sim), 1u);
        EXPECT_EQ(route.sim.Transcript().front().request->address, kController);
    }
    // Straight to the device a NarrowFrame carries 16 bits of the address.
    {
        boxes.Clear();
        sim::Simulator line;
        sim::FrameDevice d;
        d.address = 260;
        d.identityAnswers = true;
        line.SetDevices({d});
        auto form = std::make_unique<TForm1>();
        form->btnReadVersion->show();
        ConnectSerial(*form, line.StartPty());
        form->Device_ID->setText("260");
        form->btnReadVersionClick();
        EXPECT_TRUE(boxes.shown.empty()) << boxes.Lines().join('\n').toStdString();
        EXPECT_EQ(form->LabeledEdit1->Text(), "QJ-R1000");
    }
}

// The field report: "--via riz --controller 2 --device-id 260 --yes update fw.bin"
// flashed device 4.
TEST_F(RelayedDeviceId, ZentrupCliRefusesItWithExitStatus1) {
    sim::Simulator line;
    sim::ControllerDevice controller;
    controller.address = kController;
    controller.bus = DevicesACutIdReaches();
    line.SetDevices({controller.AsFrameDevice()});
    const QString pty = QString::fromStdString(line.StartPty());

    for (const QStringList& command : {QStringList{"--yes", "update", image}, QStringList{"--yes", "init"}}) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const ProgramRun r = RunProgram(
            "zentrup-cli", QStringList{"--com", pty, "--via", "riz", "--controller", "2", "--device-id", "260"} + command);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(kRangeBox + "\n")) << r.err.toStdString();
        EXPECT_EQ(Received(line), 0u);
    }
}
