// The update button: which procedure each family, link mode and routing box leads
// to (as a plain table, and pressed in the window against simulated devices that
// show which procedure really ran), the loader families' model check with its
// question, and the image and hardware checks that refuse an update.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "app/isp/LoaderRunner.h"
#include "comm/TComm.h"
#include "isp/ImageSizeLimits.h"
#include "isp/LoaderFamilies.h"
#include "isp/UpdateRoute.h"
#include "platform/Settings.h"
#include "sim/NcuUnit.h"
#include "sim/Simulator.h"
#include "sim/UdpUpdater.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/QStringPrinter.h"
#include "support/QtApp.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TNMUDP.h"
#include "toolkit/TRadioGroup.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Item indexes of the rgTypeSelect radio group, handed to it by Family(). They follow the order of
// the items in the window, so a reordered group needs new numbers here.
constexpr int kTypeS = 1, kTypeMtzBwl = 3;

// ---- The routing table on its own ------------------------------------------------------

TEST(UpdateRoute, EveryRowOfTheTable) {
    using R = UpdateRoute;
    // Filled by position: after the model come six bools, and two of them swapped would still
    // compile and quietly test another route. {40, true, false, true, false, false, false} reads
    // as model 40 on TCP/IP, no converter, over WiFi, nothing connected. The name is printed when
    // a row fails.
    struct Row {
        const char* name;
        UpdateRouteInputs in;  // model, tcp, converter, wifi, riz, mtz2000, connected
        UpdateRoute route;
    };
    const Row rows[] = {
        {"QJ-R on the network", {39, true, false, false, false, false, false}, R::NetworkUpdate},
        {"QJ-A on the network, even with a link", {40, true, false, false, false, false, true}, R::NetworkUpdate},
        {"QJ-A over WiFi", {40, true, false, true, false, false, false}, R::CommandUpload},
        {"QJ-R through a RIZ", {39, true, false, false, true, false, false}, R::CommandUpload},
        {"QJ-A through an MTZ2000", {40, true, false, false, false, true, false}, R::CommandUpload},
        {"QJ-R behind a converter", {39, true, true, false, false, false, false}, R::CommandUpload},
        {"QJ-R on a serial line", {39, false, false, false, false, false, false}, R::CommandUpload},
        {"loader family on the network, nothing connected", {11, true, false, false, false, false, false},
         R::NetworkUpdate},
        {"loader family, a controller box does not matter", {38, true, false, false, true, false, false},
         R::NetworkUpdate},
        {"loader family on the network, connected", {11, true, false, false, false, false, true}, R::LoaderTcp},
        {"loader family over WiFi", {23, true, false, true, false, false, false}, R::LoaderTcp},
        {"loader family behind a converter", {30, true, true, false, false, false, false}, R::LoaderTcp},
        {"loader family on a serial line", {10, false, false, true, true, false, true}, R::LoaderSerial},
        {"other family on the network", {0, true, false, false, false, false, false}, R::CommandUpload},
        {"family 42 on the network", {42, true, false, false, false, false, true}, R::CommandUpload},
        {"other family on a serial line", {22, false, false, false, false, false, false}, R::CommandUpload},
        {"no family selected", {-1, true, false, false, false, false, false}, R::CommandUpload},
    };
    for (const Row& r : rows) EXPECT_EQ(ChooseUpdateRoute(r.in), r.route) << r.name;

    // Every family: the loader families by link mode, all the others by command.
    for (int model = 0; model < 43; ++model) {
        // These two take the network update on TCP/IP even with a link, as the second row above
        // shows for 40, so the rule computed below does not hold for them.
        if (model == 39 || model == 40) continue;
        for (bool tcp : {false, true}) {
            // The last flag says a link is up. With it false a loader family on TCP/IP would give
            // NetworkUpdate and not LoaderTcp, as the two rows for model 11 show. With it true,
            // model 11 must give LoaderTcp and then LoaderSerial, while model 22 gives
            // CommandUpload both times.
            const UpdateRouteInputs connected{model, tcp, false, false, false, false, true};
            const UpdateRoute expected = !IsLoaderFamily(model) ? R::CommandUpload
                                         : tcp                 ? R::LoaderTcp
                                                               : R::LoaderSerial;
            EXPECT_EQ(ChooseUpdateRoute(connected), expected) << model << (tcp ? " TCP/IP" : " COM");
        }
    }
    // Runs over the whole range, so a family added to the set by mistake fails here just as a
    // missing one does.
    for (int model = 0; model < 43; ++model)
        EXPECT_EQ(IsFirmwareCodeFamily(model), model == 23 || model == 30 || model == 31 || model == 38) << model;
}

// ---- Images ---------------------------------------------------------------------------

// The firmware code the families 23, 30, 31 and 38 carry behind their marker.
Bytes WithFirmwareCode(Bytes code) {
    const std::string marker = "H+m@>1<:";
    // The code is taken by value, so the caller's image stays as it was. It must hold at least 100
    // bytes, or the insert position would lie past its end.
    code.insert(code.begin() + 100, marker.begin(), marker.end());
    const Bytes key = {1, 2, 3, 4, 5, 6, 7, 8};
    // Starts right behind the marker's eight characters, at offset 108. Both inserts push the rest
    // back and overwrite nothing, so an image of 1100 bytes comes out with 1116.
    code.insert(code.begin() + 100 + 8, key.begin(), key.end());
    return code;
}

// Binding to port 0 lets the system pick an unused port. The socket closes on return, which leaves
// the number free for the window's own UDP socket to bind.
uint16_t FreeUdpPort() {
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

// Address 1 is where the window looks for its device in these tests; a test that wants silence or
// a device behind a control unit changes it afterwards. The major number is what the window later
// holds as DeviceMajorVersion.
sim::FrameDevice Device(uint8_t type, uint8_t major = 1) {
    sim::FrameDevice d;
    d.address = 1;
    d.typeCode = type;
    d.major = major;
    d.name = "DEV";
    d.identityAnswers = true;
    return d;
}

// ---- The window ---------------------------------------------------------------------------

class Dispatcher : public testing::Test {
protected:
    // The order counts: Qt widgets need the application object first, and NewWindow() copies
    // udpPort into the form, so the updater has to be started before it. The simulators then serve
    // the whole test, while the window may be replaced many times.
    void SetUp() override {
        EnsureQtApp();
        SetPauseScale(0);
        ASSERT_TRUE(dir.isValid());
        ptyPath = sim.StartPty();
        tcpPort = sim.StartTcp();
        udpPort = updater.Start(0);
        // Both sides take the code from the same settings call, so the test keeps no copy of its
        // own that could drift apart from it.
        updater.SetConfirmationCode(settings::UpdateConfirmationCode().toStdString());
        NewWindow();
    }
    void TearDown() override {
        // Cases that end armed leave a loader run going on its thread, so it is ended before its
        // window is destroyed. The form can be null here: a failed assertion in SetUp() skips the
        // test body but not TearDown().
        if (form && form->LoaderRunning()) form->EndLoaderRunWithoutHandOver();
        form.reset();
        // These are the two port numbers the tests give to ConnectSerial(). Environment variables
        // and the pause scale belong to the process, so they would otherwise carry over into later
        // tests.
        for (const char* name : {"ZENTRUP_COM3", "ZENTRUP_COM7"}) unsetenv(name);
        SetPauseScale(1.0);
    }

    // Called from SetUp() and again for each row of the table tests, so no checkbox, link or
    // running loader from one row reaches the next.
    void NewWindow() {
        if (form && form->LoaderRunning()) form->EndLoaderRunWithoutHandOver();
        // Destroys the old window before the new one is built. The assignment below would on its
        // own construct the second TForm1 while the first still existed.
        form.reset();
        form = std::make_unique<TForm1>();
        // Which procedure runs is the question here; the verdict after it has tests
        // of its own.
        form->cbVerifyAfterUpdate->setChecked(false);
        form->UdpDevicePort = udpPort;
        form->NMUDP1->LocalPort = FreeUdpPort();
        boxes.Clear();
    }
    // The device on the pseudo-terminal and the TCP port; it takes command uploads.
    std::shared_ptr<sim::UploadDevice> UseDevice(sim::FrameDevice d) {
        // The upload recorder is attached to the local copy first, and that copy then replaces the
        // simulator's device. The caller keeps the shared recorder to see which requests and image
        // bytes arrived. Clearing the transcript last makes it start with what the window sends
        // from here on.
        auto u = std::make_shared<sim::UploadDevice>();
        sim::UploadDevice::Attach(d, u);
        sim.WithDevice([&](sim::FrameDevice& dev) { dev = d; });
        sim.ClearTranscript();
        return u;
    }
    // Besides writing the file this selects it in Edit1, so the last call decides what the next
    // press uploads. Rows reuse the name fw.bin, and Truncate keeps a longer earlier image from
    // leaving its tail behind a shorter one.
    QString WriteImage(const Bytes& bytes, const QString& name = "fw.bin") {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        f.close();
        form->Edit1->setText(path);
        return path;
    }

    // The link mode first: choosing it applies the QJ layout again.
    void Mode(int mode) { form->RadioGroup1->SetItemIndex(mode); }
    // Index 0 is the QJ-R and 1 the QJ-A, the models 39 and 40 of the routing table.
    void QJ(int index) { form->rgTypeSelect_QJ->SetItemIndex(index); }
    // The hidden Model page's choice, with the Firmware page's controls its layout
    // shows. Initializing after an upload is not part of these tests.
    void Family(int type, int model) {
        form->rgTypeSelect->SetItemIndex(type);
        form->rgModelSelect->SetItemIndex(model);
        form->cb_Initialize_CheckBox->setChecked(false);
        for (QWidget* w : std::initializer_list<QWidget*>{form->DKV_XS_L_K, form->btnReadVersion,
                                                          form->LabeledEdit1, form->LabeledEdit2})
            w->show();
    }
    void ConnectSerial(int comNumber = 3) {
        // The loader's serial component opens "Com3" (or "Com7"), the link "COM3".
        setenv(("ZENTRUP_COM" + std::to_string(comNumber)).c_str(), ptyPath.c_str(), 1);
        // The list starts at COM1, so port 3 is item 2 and port 7 is item 6.
        form->ComboBox2->setCurrentIndex(comNumber - 1);
        ASSERT_EQ(form->ConnectLink(), 1);
    }
    void ConnectTcp() {
        form->IP->setEditText("127.0.0.1");
        form->PORT->SetText(QString::number(tcpPort));
        // On "19200" a command upload leaves the TCP link as it is.
        form->ComboBox4->setCurrentIndex(4);
        ASSERT_EQ(form->ConnectLink(), 1);
    }
    // A click on a disabled button does nothing, and the checks after it would then fail for a
    // misleading reason. The click runs its handler before it returns, so results can be read on
    // the next line. A failed ASSERT leaves this helper alone, not the calling test.
    void Press() {
        ASSERT_TRUE(form->DKV_XS_L_K->isEnabled());
        form->DKV_XS_L_K->click();
    }

    // The window at rest. It holds after a refusal and equally after a network or command update
    // that has finished inside the click, so it does not tell these apart; the callers check that
    // themselves.
    void ExpectNotArmed() {
        EXPECT_FALSE(form->LoaderRunning());
        EXPECT_FALSE(form->Timer1->isActive());
        EXPECT_FALSE(form->Timer3->isActive());
        EXPECT_TRUE(form->DKV_XS_L_K->isEnabled());
        EXPECT_TRUE(form->rgTypeSelect_QJ->isEnabled());
    }
    // The run is on its thread over the serial port or TCP/IP; the click has returned.
    void ExpectArmed(LoaderLineKind line) {
        // Fatal, because the next line goes through the Loader pointer. The callers still run on
        // after a failure here.
        ASSERT_TRUE(form->LoaderRunning());
        EXPECT_EQ(form->Loader->Kind(), line);
        EXPECT_TRUE(form->Timer1->isActive());
        EXPECT_FALSE(form->DKV_XS_L_K->isEnabled());
        EXPECT_FALSE(form->rgTypeSelect_QJ->isEnabled());
        EXPECT_FALSE(form->Button5->isEnabled());
    }

    QTemporaryDir dir;
    sim::Simulator sim;
    sim::UdpUpdater updater;
    std::string ptyPath;
    uint16_t tcpPort = 0, udpPort = 0;
    // Declared before the scoped service, which takes its address, and so destroyed after it. The
    // form comes last and goes first, while the message boxes and simulators it uses still exist.
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    std::unique_ptr<TForm1> form;
};

// Compared with the shown text character by character, so the odd spellings in these strings have
// to stay as the window shows them.
const QString kNoMark = "WRONG: Can't find file mark !!! To continue ISP?";
const QString kNotConnected = "Error: Not connect !!!";
const QString kModelQuestion =
    "System Message: Incorrect model selection, please check again. Or you are sure to continute ISP updating?";

TEST_F(Dispatcher, EachRouteRunsItsProcedure) {
    // Tells apart what can be seen from outside, which is more than the route: a command upload
    // without a link, for one, ends in the not-connected message and is a case of its own.
    enum class Expect { Network, Command, LoaderSerial, LoaderTcp, NotConnected };
    enum class Link { None, Serial, Tcp };
    struct Case {
        const char* name;
        std::function<void()> select;  // after the mode, before connecting
        int mode;
        Link link;
        Expect expect;
    };
    // The lambdas reach form through the fixture when they are called, not when the table is
    // built. That is why they work on the window NewWindow() has just made for their row.
    const Case cases[] = {
        {"QJ-R on TCP/IP takes UDP without any link", [&] { QJ(0); }, kModeTcp, Link::None, Expect::Network},
        {"QJ-A over WiFi uploads by commands", [&] { QJ(1); form->cbWiFi->setChecked(true); }, kModeTcp, Link::Tcp,
         Expect::Command},
        {"... and needs a link", [&] { QJ(1); form->cbWiFi->setChecked(true); }, kModeTcp, Link::None,
         Expect::NotConnected},
        {"QJ-R behind a converter uploads by commands", [&] { QJ(0); form->TCPIP_Converter->setChecked(true); },
         kModeTcp, Link::Tcp, Expect::Command},
        {"QJ-R through a RIZ needs a link", [&] { QJ(0); form->RIZ_CheckBox->setChecked(true); }, kModeTcp,
         Link::None, Expect::NotConnected},
        {"QJ-A through an MTZ2000 needs a link", [&] { QJ(1); form->MTZ2000_CheckBox->setChecked(true); }, kModeTcp,
         Link::None, Expect::NotConnected},
        {"QJ-R on COM uploads by commands", [&] { QJ(0); }, kModeCom, Link::Serial, Expect::Command},
        {"loader family on TCP/IP, nothing connected, takes UDP", [&] { Family(kTypeMtzBwl, 11); }, kModeTcp,
         Link::None, Expect::Network},
        {"loader family on TCP/IP, connected, goes through its loader",
         [&] { Family(kTypeMtzBwl, 11); }, kModeTcp, Link::Tcp, Expect::LoaderTcp},
        {"loader family over WiFi needs a link", [&] { Family(kTypeMtzBwl, 11); form->cbWiFi->setChecked(true); },
         kModeTcp, Link::None, Expect::NotConnected},
        {"loader family behind a converter goes through its loader on TCP",
         [&] { Family(kTypeMtzBwl, 11); form->TCPIP_Converter->setChecked(true); }, kModeTcp, Link::Tcp,
         Expect::LoaderTcp},
        {"loader family on COM goes through its loader on the serial port", [&] { Family(kTypeMtzBwl, 11); },
         kModeCom, Link::Serial, Expect::LoaderSerial},
        {"other family on TCP/IP uploads by commands", [&] { Family(kTypeS, 0); }, kModeTcp, Link::Tcp,
         Expect::Command},
        {"other family on TCP/IP needs a link", [&] { Family(kTypeS, 0); }, kModeTcp, Link::None,
         Expect::NotConnected},
    };
    // Carries no mark, so the network and command routes ask the question in kNoMark first. The
    // loader routes show no box for the same image, which helps to tell them apart.
    const Bytes image = Firmware(1100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewWindow();
        auto upload = UseDevice(Device(0xB1));  // a type family 11 accepts
        Mode(c.mode);
        c.select();
        // Repeated here because the QJ rows do not go through Family(), which unticks it for the
        // others.
        form->cb_Initialize_CheckBox->setChecked(false);
        // Set even for rows without a link: the network update connects to nothing beforehand and
        // still needs the device's address.
        form->IP->setEditText("127.0.0.1");
        // The loader row uses port 7, so that the "Com7" expected in Label14 has to come from the
        // choice made in ComboBox2.
        if (c.link == Link::Serial) ConnectSerial(c.expect == Expect::LoaderSerial ? 7 : 3);
        if (c.link == Link::Tcp) ConnectTcp();
        const QString file = WriteImage(image);
        boxes.answers = {MsgResult::Yes};  // go on with an image without a mark
        // The updater serves all rows. Without this, datagrams from an earlier network row would
        // count as UDP use in this one.
        updater.ClearTranscript();

        Press();

        const bool udpUsed = updater.ReceivedCount() > 0;
        switch (c.expect) {
        case Expect::Network:
            EXPECT_EQ(boxes.Lines(), (QStringList{kNoMark, file + ": ROM Updata OK"}));
            EXPECT_TRUE(updater.Completed());
            EXPECT_EQ(updater.Image(), image);
            ExpectNotArmed();
            break;
        case Expect::Command:
            // A single line, because this route reports its success in the status line, whereas
            // the network update shows a second box with the file's path.
            EXPECT_EQ(boxes.Lines(), QStringList{kNoMark});
            EXPECT_TRUE(upload->Current().ended);
            EXPECT_EQ(upload->Current().image, image);
            EXPECT_EQ(form->StatusText(), "ROM Updata OK.");
            EXPECT_FALSE(udpUsed);
            EXPECT_TRUE(form->Button9->isEnabled());
            ExpectNotArmed();
            break;
        case Expect::LoaderSerial:
            EXPECT_TRUE(boxes.shown.empty()) << boxes.Lines().join('\n').toStdString();
            ExpectArmed(LoaderLineKind::Serial);
            // The port chosen in ComboBox2, under the serial component's name.
            EXPECT_EQ(form->Label14->text(), "Com7");
            // Together with the next check this shows the handover: the window's own link has let
            // go of the port, and the loader's line was open when the run started.
            EXPECT_TRUE(form->Loader->LineOpenAtStart());
            EXPECT_FALSE(form->link.serialOpen);
            EXPECT_FALSE(udpUsed);
            break;
        case Expect::LoaderTcp:
            EXPECT_TRUE(boxes.shown.empty()) << boxes.Lines().join('\n').toStdString();
            ExpectArmed(LoaderLineKind::Tcp);
            EXPECT_FALSE(form->link.tcpOpen);
            EXPECT_EQ(form->Button9->text(), "Connect");
            EXPECT_FALSE(udpUsed);
            break;
        case Expect::NotConnected:
            EXPECT_EQ(boxes.Lines(), QStringList{kNotConnected});
            EXPECT_EQ(upload->Requests(sim::UploadStepKind::Start), 0u);
            EXPECT_FALSE(udpUsed);
            ExpectNotArmed();
            break;
        }
        // Nothing the sim got asked for started an upload on a loader route.
        if (c.expect == Expect::LoaderSerial || c.expect == Expect::LoaderTcp) {
            EXPECT_EQ(upload->Requests(sim::UploadStepKind::Start), 0u);
        }
    }
}

TEST_F(Dispatcher, CommandUploadThroughANetworkControlUnitOpensItsConnection) {
    sim::NcuUnit unit;
    auto upload = std::make_shared<sim::UploadDevice>();
    sim::FrameDevice inner = Device(0x10);
    // Must agree with the Device ID entered below, since that number picks the device behind the
    // unit.
    inner.address = 3;
    sim::UploadDevice::Attach(inner, upload);
    unit.AddDevice(inner);
    form->ncu.port = unit.Start(0);
    Mode(kModeTcp);
    Family(kTypeS, 0);
    form->NCU_CheckBox->setChecked(true);
    form->IP->setEditText("127.0.0.1");
    form->ComboBox4->setCurrentIndex(4);
    form->Device_ID->setText("3");
    const Bytes image = Firmware(1300);
    WriteImage(image);
    ASSERT_EQ(form->ConnectLink(), 1);  // nothing opens yet: each operation connects itself
    ASSERT_FALSE(form->NcuConnectionOpen());
    boxes.answers = {MsgResult::Yes};

    Press();

    EXPECT_EQ(boxes.Lines(), QStringList{kNoMark});
    EXPECT_TRUE(upload->Current().ended);
    EXPECT_EQ(upload->Current().image, image);
    EXPECT_FALSE(form->NcuConnectionOpen());
    // The unit notices the closed connection in its own time, so the test waits for it, with 5000
    // as the limit, instead of looking once.
    EXPECT_TRUE(unit.WaitForClient(false, 5000));
    ExpectNotArmed();
}

// ---- The loader families' model check -----------------------------------------------------

TEST_F(Dispatcher, ModelCheckAsksWhenTheDeviceIsNotOfTheFamily) {
    struct Case {
        const char* name;
        int model;
        sim::FrameDevice device;
        Bytes image;
        std::vector<MsgResult> answers;
        QStringList boxes;
        bool armed;
    };
    sim::FrameDevice silent = Device(0xB1);
    silent.address = 9;  // answers nobody at address 1
    // Type 0xB1 belongs to family 11 and 0xA2 does not. The second and third rows differ in the
    // answer alone, so that answer decides between refusing and arming. The rows for family 23 use
    // 0xA2 on purpose: it is a type that would raise the question under family 11.
    const Case cases[] = {
        {"family 11, a device it accepts", 11, Device(0xB1), Firmware(1100), {}, {}, true},
        {"family 11, a device of family 12, cancelled", 11, Device(0xA2), Firmware(1100), {MsgResult::Cancel},
         {kModelQuestion}, false},
        {"family 11, a device of family 12, confirmed", 11, Device(0xA2), Firmware(1100), {MsgResult::Ok},
         {kModelQuestion}, true},
        {"family 11, no answer to the version request", 11, silent, Firmware(1100), {MsgResult::Cancel},
         {"ERROR No. -10: Target not response ", kModelQuestion}, false},
        {"family 23 never asks", 23, Device(0xA2), WithFirmwareCode(Firmware(1100)), {}, {}, true},
        {"family 23 needs the firmware code", 23, Device(0xA2), Firmware(1100), {}, {"Error: File Error!"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewWindow();
        UseDevice(c.device);
        Mode(kModeCom);
        Family(kTypeMtzBwl, c.model);
        ConnectSerial();
        WriteImage(c.image);
        boxes.answers.assign(c.answers.begin(), c.answers.end());

        Press();

        EXPECT_EQ(boxes.Lines(), c.boxes);
        if (c.armed) {
            ExpectArmed(LoaderLineKind::Serial);
            if (c.model == 23) {
                // Checks that something was read, not which bytes. Vectors of different length
                // also compare unequal, so the 12 has to stay equal to the block's size or this
                // would pass for a block of zeros.
                EXPECT_NE(Bytes(std::begin(form->FirmwareCodeBlock), std::end(form->FirmwareCodeBlock)), Bytes(12, 0));
            }
            continue;
        }
        ExpectNotArmed();
        // Refused before the device was touched: the link is as the user left it.
        EXPECT_TRUE(form->link.serialOpen);
        EXPECT_EQ(form->Button9->text(), "Disconnect");
        EXPECT_FALSE(form->Comm1->Enabled());
        // Without the firmware code the device is not even asked for its version.
        if (c.boxes == QStringList{"Error: File Error!"}) {
            // UseDevice() cleared the transcript before ConnectSerial() ran, so this also requires
            // that connecting alone sends nothing to the device.
            EXPECT_TRUE(sim.Transcript().empty());
        }
    }
}

// ---- The image and hardware check -----------------------------------------------------------

TEST_F(Dispatcher, ImageAndHardwareCheckRefuseBeforeTheLoaderStarts) {
    struct Case {
        const char* name;
        Bytes image;  // empty: no file at all
        bool markPass;
        QStringList boxes;  // "%1" stands for the image's path
        bool armed;
    };
    // The device reports hardware 3, so HardwareItem(3) matches and HardwareItem(7) does not.
    // 262145 bytes is one more than 256 * 1024. An empty image appears twice: without mark pass
    // the missing file is refused, with it the run is armed all the same.
    const Case cases[] = {
        {"built for the device's hardware", WithMark(Firmware(1100), HardwareItem(3)), false, {}, true},
        {"built for other hardware", WithMark(Firmware(1100), HardwareItem(7)), false,
         {"Error: This firmware is not match with current hardware!"}, false},
        {"no mark block: nothing to compare", Firmware(1100), false, {}, true},
        {"no file", {}, false, {"%1: open file error", "Error: File Error!"}, false},
        {"larger than the family takes", Firmware(262145), false,
         {"ERROR: " + QString::fromUtf8(CheckImageFileLimit(10).message), "Error: File Error!"}, false},
        {"mark pass: the file is not read here", {}, true, {}, true},
        {"mark pass: no hardware comparison", WithMark(Firmware(1100), HardwareItem(7)), true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewWindow();
        UseDevice(Device(0xD1, 3));  // hardware version 3
        Mode(kModeCom);
        Family(kTypeMtzBwl, 10);
        ConnectSerial();
        QString path = dir.filePath("missing.bin");
        if (!c.image.empty()) path = WriteImage(c.image);
        // Needed for the rows without an image, where WriteImage() was not called and Edit1 does
        // not yet name the missing file.
        form->Edit1->setText(path);
        form->ISP_File_Mark_Pass->setChecked(c.markPass);
        form->FileHardwareVersion = 0;

        Press();

        QStringList expected;
        for (const QString& line : c.boxes) expected << QString(line).replace("%1", path);
        EXPECT_EQ(boxes.Lines(), expected);
        // Expected in each row, so the version is read from the device even when the file is then
        // refused or mark pass skips the comparison.
        EXPECT_EQ(form->DeviceMajorVersion, 3);
        if (c.armed) {
            ExpectArmed(LoaderLineKind::Serial);
        } else {
            ExpectNotArmed();
            EXPECT_TRUE(form->link.serialOpen);
        }
    }
}

TEST_F(Dispatcher, TcpLoaderWithoutAPortKeepsTheWindowUsable) {
    UseDevice(Device(0xB1));
    Mode(kModeTcp);
    Family(kTypeMtzBwl, 11);
    ConnectTcp();
    WriteImage(Firmware(1100));
    // Emptied after the link is up, so the press still counts as connected and takes the loader
    // route. The port is then missing when the loader wants to open its own connection.
    form->PORT->SetText("");

    Press();

    EXPECT_EQ(boxes.Lines(), QStringList{"TCP/IP Error No.1: IP Or Port Number Is Space !"});
    ExpectNotArmed();
    // The link was closed on the way to the loader's own connection.
    EXPECT_FALSE(form->link.tcpOpen);
    EXPECT_EQ(form->Button9->text(), "Connect");
    EXPECT_TRUE(form->RadioGroup1->isEnabled());
}

TEST_F(Dispatcher, SecondPressWhileTheChecksRunStartsNothing) {
    UseDevice(Device(0xA2));
    Mode(kModeCom);
    Family(kTypeMtzBwl, 11);
    ConnectSerial();
    WriteImage(Firmware(1100));
    // The model question is up when the user presses the button again.
    struct PressingBoxes : RecordingMessageBoxes {
        TForm1* form = nullptr;
        MsgResult Show(const MessageBoxRequest& r) override {
            // Clicks while the first press is still waiting inside this call. If the second press
            // ran the checks, it would arrive here with the same question again, and more than one
            // line would be recorded.
            if (r.buttons == MsgButtons::OkCancel) form->DKV_XS_L_K->click();
            return RecordingMessageBoxes::Show(r);
        }
    } pressing;
    pressing.form = form.get();
    pressing.answers = {MsgResult::Ok};
    // Takes over from the fixture's recorder, which therefore sees none of these boxes. Declared
    // after pressing, so it is gone before the object it points to.
    ScopedMessageBoxService use(&pressing);

    Press();

    EXPECT_EQ(pressing.Lines(), QStringList{kModelQuestion});
    // The ignored second click must not disturb the first one: its question is answered with Ok
    // and its loader run starts as usual.
    ExpectArmed(LoaderLineKind::Serial);
}

}  // namespace
