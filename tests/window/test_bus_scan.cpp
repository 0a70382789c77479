// The bus scan: the Device ID list it takes, the window's scan on every route
// against several simulated devices on one line, its Stop, the one-operation guard
// around it, and a late reply of another address passed over.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "ident/BusSilence.h"
#include "ident/DeviceCatalogue.h"
#include "ident/DeviceIdList.h"
#include "link/COM_Class.h"
#include "sim/ControllerDevice.h"
#include "sim/FrameCodec.h"
#include "sim/NcuUnit.h"
#include "sim/Simulator.h"
#include "support/QStringPrinter.h"
#include "support/QtApp.h"
#include "support/Window.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {

using Support = sim::FrameDevice::Support;

constexpr uint8_t kKnownType = 23;  // a general catalogue code with one designation
constexpr uint8_t kMtzType = 5;     // a code of the WideFrame devices' catalogue

sim::FrameDevice Device(uint32_t address, uint8_t type) {
    sim::FrameDevice d;
    d.address = address;
    d.typeCode = type;
    d.major = 1;
    d.minor = 5;
    d.build = 0x0A;
    d.name = "QJ-R1000";
    d.identityAnswers = true;
    return d;
}

// Three devices: one that answers everything, one whose firmware refuses the
// device-information request (and is named from its basic answer), and one that
// refuses whatever it is asked.
std::vector<sim::FrameDevice> Bus(uint8_t basicType) {
    sim::FrameDevice full = Device(2, 39);
    sim::FrameDevice older = Device(5, basicType);
    older.information = Support::Refused;
    older.buildNumber = Support::Refused;
    sim::FrameDevice refusing = Device(9, 39);
    refusing.handler = [](const sim::Request&) -> std::optional<sim::Reply> { return sim::Reply{4, {0x00}}; };
    return {full, older, refusing};
}

std::vector<uint32_t> Ids(const std::vector<bus::FoundDevice>& found) {
    std::vector<uint32_t> ids;
    for (const bus::FoundDevice& d : found) ids.push_back(d.id);
    return ids;
}

class BusScanTest : public testing::Test {
public:
    void SetUp() override {
        EnsureQtApp();
        form = std::make_unique<TForm1>();
    }

    // The requests the line's devices received, as (address, sub-command).
    std::vector<std::pair<uint32_t, uint8_t>> Requests() const {
        std::vector<std::pair<uint32_t, uint8_t>> out;
        for (const sim::TranscriptEntry& e : sim.Transcript())
            if (e.dir == sim::TranscriptEntry::Received && e.request) out.emplace_back(e.request->address, e.request->sub);
        return out;
    }

    sim::Simulator sim;
    sim::NcuUnit unit;
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    std::unique_ptr<TForm1> form;
};

}  // namespace

TEST(DeviceIdList, NumbersAndRangesInAddressOrderEachOnce) {
    struct Case {
        const char* text;
        std::vector<uint32_t> ids;
    };
    const Case good[] = {
        {"7", {7}},
        {" 1, 3 ,10-12", {1, 3, 10, 11, 12}},
        {"5,2,3-4,4", {2, 3, 4, 5}},
        {"65535", {65535}},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.text);
        QString error;
        const auto ids = bus::ParseDeviceIds(c.text, &error);
        ASSERT_TRUE(ids) << error.toStdString();
        EXPECT_EQ(*ids, c.ids);
    }
    QString error;
    EXPECT_EQ(bus::ParseDeviceIds("1-254", &error)->size(), 254u);
    for (const char* bad : {"", "1,,2", "a", "5-3", "65536", "1-2-3", "-4", "3-", "0x10"}) {
        SCOPED_TRACE(bad);
        error.clear();
        EXPECT_FALSE(bus::ParseDeviceIds(bad, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST_F(BusScanTest, FindsExactlyTheDevicesOnEveryRoute) {
    struct Route {
        const char* name;
        uint8_t basicType;    // the refusing-information device's type code
        QString olderDevice;  // how the window names it on this route
        uint8_t olderType;    // the type byte Read Version gives for it (its answer's byte 0)
        std::function<void(BusScanTest&)> connect;
    };
    const Route routes[] = {
        {"direct, serial", kKnownType, ident::GeneralDeviceText(kKnownType, false), 0,
         [](BusScanTest& t) {
             t.sim.SetDevices(Bus(kKnownType));
             ConnectSerial(*t.form, t.sim.StartPty(), "9600");
         }},
        {"direct, TCP/IP (QJ-Axxxx)", kMtzType, ident::MtzDeviceText(kMtzType), 0,
         [](BusScanTest& t) {
             t.sim.SetDevices(Bus(kMtzType));
             t.form->rgTypeSelect_QJ->SetItemIndex(1);
             t.form->RadioGroup1->SetItemIndex(kModeTcp);
             t.form->IP->setEditText("127.0.0.1");
             t.form->PORT->SetText(QString::number(t.sim.StartTcp()));
             ASSERT_EQ(t.form->ConnectLink(), 1);
         }},
        {"RIZ controller", kKnownType, ident::GeneralDeviceText(kKnownType, false), kKnownType,
         [](BusScanTest& t) {
             sim::ControllerDevice controller;
             controller.address = 3;
             controller.bus = Bus(kKnownType);
             t.sim.SetDevices({controller.AsFrameDevice()});
             t.form->RIZ_CheckBox->setChecked(true);
             t.form->RIZ_ID->setCurrentIndex(3);
             ConnectSerial(*t.form, t.sim.StartPty(), "9600");
         }},
        {"network control unit", kKnownType, ident::GeneralDeviceText(kKnownType, false), kKnownType,
         [](BusScanTest& t) {
             for (const sim::FrameDevice& d : Bus(kKnownType)) t.unit.AddDevice(d);
             t.form->RadioGroup1->SetItemIndex(kModeTcp);
             t.form->NCU_CheckBox->setChecked(true);
             t.form->IP->setEditText("127.0.0.1");
             t.form->ncu.port = t.unit.Start(0);
             ASSERT_EQ(t.form->ConnectLink(), 1);
         }},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(r.name);
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim.Stop();
        unit.Stop();
        sim.ClearTranscript();
        r.connect(*this);
        form->BusRange->setText("1-12");
        form->BusScanClick();

        EXPECT_TRUE(boxes.shown.empty()) << boxes.Lines().join('\n').toStdString();
        EXPECT_EQ(form->BusAsked, 12u);
        ASSERT_EQ(Ids(form->BusFound), (std::vector<uint32_t>{2, 5, 9}));
        const bus::FoundDevice& full = form->BusFound[0];
        EXPECT_EQ(full.status, 0);
        EXPECT_EQ(full.device, "QJ-R1000");
        EXPECT_EQ(full.version, "V 1.05 b0a");
        const bus::FoundDevice& older = form->BusFound[1];
        EXPECT_EQ(older.status, 3);
        EXPECT_EQ(older.device, r.olderDevice);
        EXPECT_EQ(older.type, r.olderType);
        const bus::FoundDevice& refusing = form->BusFound[2];
        EXPECT_EQ(refusing.status, 4);
        EXPECT_EQ(refusing.device, "");
        EXPECT_EQ(refusing.version, "");
        // Its row says what was learnt of it instead of a blank name.
        EXPECT_EQ(form->BusList->topLevelItem(2)->text(1), "answers, refuses Read Version (status 4)");
        // The list shows the same.
        ASSERT_EQ(form->BusList->topLevelItemCount(), 3);
        EXPECT_EQ(form->BusList->topLevelItem(1)->text(0), "5");
        EXPECT_EQ(form->BusList->topLevelItem(1)->text(1), r.olderDevice);
        EXPECT_EQ(form->BusStatus->text(), "12 addresses asked, 3 found");
        EXPECT_FALSE(form->NcuConnectionOpen());
        EXPECT_TRUE(form->BusScan->isEnabled());
        EXPECT_FALSE(form->BusStop->isEnabled());
    }
}

TEST_F(BusScanTest, DirectScanAsksEachAddressOnceAndOnlyAnsweringDevicesFurther) {
    sim.SetDevices(Bus(kKnownType));
    ConnectSerial(*form, sim.StartPty(), "9600");
    form->BusRange->setText("1-10");
    form->BusScanClick();

    std::vector<std::pair<uint32_t, uint8_t>> expected;
    for (uint32_t id = 1; id <= 10; ++id) {
        expected.emplace_back(id, 0x65);
        // The refusing devices are asked on for their build number and basic answer.
        if (id == 5 || id == 9) {
            expected.emplace_back(id, 0x78);
            expected.emplace_back(id, 0x64);
        }
    }
    EXPECT_EQ(Requests(), expected);
}

TEST_F(BusScanTest, StopEndsTheScanAtTheNextAddressAndTheGuardHoldsMeanwhile) {
    sim.SetDevices({Device(100, 39)});
    ConnectSerial(*form, sim.StartPty(), "9600");
    form->BusRange->setText("1-50");
    form->BusTimeout->SetValue(50);
    form->Label5Click();
    form->Label5Click();
    ASSERT_TRUE(form->TabShown(form->Bus));

    bool checked = false;
    QObject::connect(form.get(), &TForm1::BusScanProgress, form.get(), [&](int asked, int total) {
        EXPECT_EQ(total, 50);
        if (asked != 3) return;
        // While the scan runs only Stop is usable; a queued press elsewhere does nothing.
        EXPECT_TRUE(form->BusStop->isEnabled());
        for (QWidget* w : std::initializer_list<QWidget*>{form->BusScan, form->BusRange, form->Button9,
                                                          form->btnReadVersion, form->DKV_XS_L_K, form->Device_ID})
            EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
        form->btnReadVersionClick();
        form->BusScanClick();
        checked = true;
        // A click the window takes between two addresses.
        QTimer::singleShot(0, form->BusStop, &QPushButton::click);
    });
    form->BusScanClick();

    EXPECT_TRUE(checked);
    EXPECT_EQ(form->BusAsked, 3u);
    EXPECT_EQ(Requests(), (std::vector<std::pair<uint32_t, uint8_t>>{{1, 0x65}, {2, 0x65}, {3, 0x65}}));
    EXPECT_EQ(form->BusStatus->text(), "Stopped after 3 of 50 addresses, 0 found");
    EXPECT_TRUE(boxes.shown.empty()) << boxes.Lines().join('\n').toStdString();
    EXPECT_FALSE(form->BusStop->isEnabled());
    for (QWidget* w : std::initializer_list<QWidget*>{form->BusScan, form->BusRange, form->Button9, form->Device_ID})
        EXPECT_TRUE(w->isEnabled());
}

TEST_F(BusScanTest, ADoubleClickedRowGivesItsIdToDeviceIdButNotDuringAnOperation) {
    sim.SetDevices({Device(17, 39)});
    ConnectSerial(*form, sim.StartPty(), "9600");
    form->BusRange->setText("16-18");
    form->BusScanClick();
    ASSERT_EQ(form->BusList->topLevelItemCount(), 1);
    QTreeWidgetItem* row = form->BusList->topLevelItem(0);

    {
        const OperationScope other = OperationScope::Hold(form->Operation);
        emit form->BusList->itemDoubleClicked(row, 0);
        EXPECT_EQ(form->Device_ID->text(), "1");
    }
    emit form->BusList->itemDoubleClicked(row, 0);
    EXPECT_EQ(form->Device_ID->text(), "17");
}

TEST_F(BusScanTest, RefusesWhatItCannotScan) {
    form->BusScanClick();
    EXPECT_EQ(boxes.Lines(), QStringList({"Error: Not connect !!!"}));

    boxes.Clear();
    form->BusRange->setText("1-x");
    form->BusScanClick();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "ERROR");
    EXPECT_TRUE(boxes.shown[0].text.startsWith("Device ID list: ")) << boxes.shown[0].text.toStdString();

    // A relayed query carries one byte of the address.
    boxes.Clear();
    form->RIZ_CheckBox->setChecked(true);
    ConnectSerial(*form, sim.StartPty(), "9600");
    form->BusRange->setText("250-260");
    form->BusScanClick();
    EXPECT_EQ(boxes.Lines(), QStringList({"ERROR: Through a controller or a network control unit a Device ID is 0 to 255"}));
    form->RIZ_CheckBox->setChecked(false);

    // A text terminal is asked without an address.
    boxes.Clear();
    form->rgTypeSelect->SetItemIndex(0);
    form->rgModelSelect->SetItemIndex(5);
    form->BusRange->setText("1-3");
    ConnectSerial(*form, sim.StartPty(), "9600");
    form->BusScanClick();
    EXPECT_EQ(boxes.Lines(), QStringList({"ERROR: The selected family answers in text and has no Device ID to scan"}));
    EXPECT_TRUE(Requests().empty());
}

// A device that answers after the scan has moved on: its reply arrives while the
// next address is asked, and must not cost that address its answer.
// A device that answered after its time-out sends its reply into the wait for a
// later address, often in the same read as that address's own reply: the foreign
// frame is passed over and the bytes behind it are kept. On a line paced byte by
// byte, on one that delivers in bursts (a USB adapter: the two replies are more
// than the 64 bytes the serial reader takes in one pass) and over TCP (one read).
TEST_F(BusScanTest, ALateReplyOfAnotherAddressIsPassedOver) {
    const struct {
        const char* name;
        bool tcp;
        bool paced;
    } transports[] = {{"serial, paced", false, true}, {"serial, in bursts", false, false}, {"TCP/IP", true, false}};
    for (const auto& t : transports) {
        SCOPED_TRACE(t.name);
        form = std::make_unique<TForm1>();
        sim.Stop();
        sim.SetDevices({Device(4, 39), Device(6, 39)});
        sim.PaceSerialLine(t.paced);
        // Address 5's late answer, just before device 6's own (device 4 answers first).
        sim::Request earlier;
        earlier.kind = t.tcp ? sim::FrameKind::Wide : sim::FrameKind::Narrow;
        earlier.address = 5;
        earlier.sub = 0x65;
        sim::Fault late;
        late.kind = sim::Fault::NoiseBefore;
        late.bytes = sim::EncodeReply(earlier, sim::Reply{0, std::vector<uint8_t>(40, 0x42)});
        late.skip = 1;
        sim.SetFault(late);
        if (t.tcp) {
            form->RadioGroup1->SetItemIndex(kModeTcp);
            form->IP->setEditText("127.0.0.1");
            form->PORT->SetText(QString::number(sim.StartTcp()));
            ASSERT_EQ(form->ConnectLink(), 1);
        } else {
            ConnectSerial(*form, sim.StartPty(), "115200");
        }
        form->BusRange->setText("4-7");
        form->BusScanClick();
        EXPECT_EQ(Ids(form->BusFound), (std::vector<uint32_t>{4, 6}));
        if (form->BusFound.size() == 2) {
            EXPECT_EQ(form->BusFound[1].device, "QJ-R1000");
        }
        EXPECT_EQ(form->BusAsked, 4u);
    }
    sim.PaceSerialLine(true);
}

// A lost link ends the scan at once and says so: silence after it tells nothing
// about the bus, so it must never read as an empty one.
TEST_F(BusScanTest, ALostLinkEndsTheScanAndSaysWhy) {
    const struct {
        const char* name;
        bool tcp;
        sim::Fault::Kind fault;
        const char* reason;
    } cases[] = {
        {"the connection closes", true, sim::Fault::DropConnection, "the connection was closed"},
        {"the adapter is pulled", false, sim::Fault::Vanish,
         "the serial port could not be read: the adapter or the line went away"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim.Stop();
        sim.ClearTranscript();
        sim.SetDevices({Device(4, 39), Device(6, 39), Device(8, 39)});
        sim::Fault goes;
        goes.kind = c.fault;
        goes.skip = 1;  // device 4 answers; the link goes when device 6 is asked
        sim.SetFault(goes);
        QString target;
        if (c.tcp) {
            const uint16_t port = sim.StartTcp();
            form->RadioGroup1->SetItemIndex(kModeTcp);
            form->IP->setEditText("127.0.0.1");
            form->PORT->SetText(QString::number(port));
            target = QString("127.0.0.1:%1").arg(port);
            ASSERT_EQ(form->ConnectLink(), 1);
        } else {
            target = QString::fromStdString(sim.StartPty());
            ConnectSerial(*form, target.toStdString(), "115200");
        }
        form->BusRange->setText("4-40");
        QElapsedTimer took;
        took.start();
        form->BusScanClick();

        EXPECT_LT(took.elapsed(), 2000);
        EXPECT_EQ(Ids(form->BusFound), (std::vector<uint32_t>{4}));
        EXPECT_EQ(form->BusAsked, 3u);
        const QString lost = QString("link lost during the scan after address 6 (%1)").arg(c.reason);
        EXPECT_EQ(form->BusLinkLost, lost);
        EXPECT_EQ(form->BusLinkTarget, target);
        EXPECT_EQ(form->BusStatus->text(), lost + ", 3 asked, 1 found");
        for (const auto& [address, sub] : Requests()) EXPECT_LE(address, 6u);
        EXPECT_TRUE(form->BusScan->isEnabled());
        EXPECT_FALSE(form->Operation.Running());
    }
}

// A controller answers for a silent device only after its own wait, and takes the
// next request only then; its answers all carry packet number 1. With the route's
// own time-out ("Auto") the scan outlasts that wait, so the late "nothing there" is
// taken for its own address and the next device is still found.
TEST_F(BusScanTest, ThroughAControllerTheScanOutlastsItsWaitForASilentDevice) {
    sim::ControllerDevice controller;
    controller.address = 3;
    controller.bus = {Device(4, kKnownType), Device(6, kKnownType)};
    sim.SetDevices({controller.AsFrameDevice()});
    sim.AnswerInTurn(true);
    sim::Fault waits;
    waits.kind = sim::Fault::Late;
    waits.delayMs = 600;
    waits.skip = 1;  // the answer for address 5, where nobody is
    sim.SetFault(waits);
    form->RIZ_CheckBox->setChecked(true);
    form->RIZ_ID->setCurrentIndex(3);
    ConnectSerial(*form, sim.StartPty(), "9600");
    EXPECT_EQ(form->BusTimeout->text(), "Auto");
    form->BusRange->setText("4-7");
    form->BusScanClick();

    EXPECT_EQ(Ids(form->BusFound), (std::vector<uint32_t>{4, 6}));
    EXPECT_EQ(form->BusTimeout->text(), "Auto");
    sim.AnswerInTurn(false);
}

// The silence the scan allows counts from the moment the request has left the
// port: at 1200 baud an eleven-byte request is on the line for 92 ms, and a device
// answering 100 ms after it was handed to the port is within a 50 ms silence there,
// though not at 115200 baud. Its answer then takes 200 ms on the line, four times
// the silence, and is not cut.
TEST_F(BusScanTest, TheSilenceCountsFromTheEndOfTheRequestOnTheLine) {
    const struct {
        const char* baud;
        bool found;
    } cases[] = {{"1200", true}, {"115200", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        form = std::make_unique<TForm1>();
        sim.Stop();
        sim.SetDevices({Device(4, 39)});
        sim::Fault late;
        late.kind = sim::Fault::Late;
        late.delayMs = 100;
        sim.SetFault(late);
        ConnectSerial(*form, sim.StartPty(), c.baud);
        form->BusRange->setText("4");
        form->BusTimeout->SetValue(50);
        form->BusScanClick();
        EXPECT_EQ(form->BusFound.size(), c.found ? 1u : 0u);
        if (c.found) {
            EXPECT_EQ(form->BusFound[0].device, "QJ-R1000");
        }
        ASSERT_TRUE(sim.WaitUntilIdle(2000));
    }
}
