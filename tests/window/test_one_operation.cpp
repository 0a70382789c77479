// One operation at a time. Many waits of the device operations let the window
// handle its messages; a click handled there must not start a second operation or
// change the link under the first. While an operation runs, every control that would
// do so is disabled, a handler reached anyway (a queued click, a timer, a shell
// command) does nothing and shows nothing, and afterwards every control is back in
// its own state.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TForm1.h"
#include "sim/BootLoaderDevice.h"
#include "sim/ControllerDevice.h"
#include "sim/NcuUnit.h"
#include "sim/Simulator.h"
#include "sim/UdpUpdater.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/QStringPrinter.h"
#include "support/QtApp.h"
#include "support/Waiting.h"
#include "support/Window.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TNMUDP.h"
#include "toolkit/TOpenDialog.h"
#include "toolkit/TRadioGroup.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kTypeTW = 0, kTypeS = 1, kTypeMtz = 3;
const QString kNoMark = "WRONG: Can't find file mark !!! To continue ISP?";

// What a person could use to start another operation or change the link.
std::vector<QWidget*> GuardedControls(TForm1& f) {
    return {f.RadioGroup1, f.ComboBox2, f.ComboBox4, f.IP,         f.PORT,          f.Button9,
            f.RIZ_ID,      f.RIZ_CheckBox, f.NCU_CheckBox, f.MTZ2000_CheckBox, f.TCPIP_Converter, f.cbWiFi,
            f.Device_ID,   f.DKV_XS_L_K, f.btnReadVersion, f.Initialize, f.BitBtn1,      f.Button8,
            f.Button10,    f.Button11,  f.Button6,     f.Button7,    f.SEND,          f.ISP_NEW,
            f.Button3,     f.Edit1};
}

// Each control's own enabled state (not whether a hidden or disabled parent greys it).
std::vector<bool> OwnStates(TForm1& f) {
    std::vector<bool> states;
    for (QWidget* w : GuardedControls(f)) states.push_back(!w->testAttribute(Qt::WA_ForceDisabled));
    return states;
}

// Every handler that starts a device operation, and the terminal's receive tick.
using Handler = void (TForm1::*)();
const Handler kHandlers[] = {&TForm1::Button9Click,        &TForm1::DKV_XS_L_KClick, &TForm1::btnReadVersionClick,
                             &TForm1::btnReadVersion1Click, &TForm1::btnReadVersion_newClick,
                             &TForm1::InitializeClick,     &TForm1::BitBtn1Click,    &TForm1::Button8Click,
                             &TForm1::Button10Click,       &TForm1::Button11Click,   &TForm1::Button6Click,
                             &TForm1::Button7Click,        &TForm1::SENDClick,       &TForm1::Timer4Timer,
                             &TForm1::Button3Click};

// A person who picks another image whenever a file dialog opens.
class PicksAnotherImage : public FileDialogService {
public:
    explicit PicksAnotherImage(QString path) : path_(std::move(path)) {}
    std::optional<QString> AskOpenFileName(QWidget*, const FileDialogRequest&) override {
        ++asked;
        return path_;
    }
    int asked = 0;

private:
    QString path_;
};

// Clicks everything from inside the running operation's waits: each control as a
// person would (a disabled one takes no click) and each handler directly, and
// switches to the terminal's tab and back (the tab presets the baud box).
class Meddler {
public:
    explicit Meddler(TForm1& form) : form_(form) {
        timer_.setInterval(7);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Meddle(); });
        timer_.start();
    }
    int rounds = 0;
    QStringList enabledWhileRunning;

private:
    void Meddle() {
        if (!form_.Operation.Running() || rounds >= 150) return;
        ++rounds;
        const std::vector<QWidget*> controls = GuardedControls(form_);
        for (size_t i = 0; i < controls.size(); ++i)
            if (controls[i]->isEnabled()) enabledWhileRunning << QString("control %1").arg(i);
        for (QWidget* w : controls)
            if (auto* b = qobject_cast<QAbstractButton*>(w)) b->click();
        for (Handler h : kHandlers) (form_.*h)();
        form_.PageControl1->setCurrentWidget(rounds % 2 ? form_.HyperTerminal : form_.PageControl1->widget(0));
    }
    TForm1& form_;
    QTimer timer_;
};

std::string TextReceived(const sim::Simulator& s) {
    std::string text;
    for (const sim::TranscriptEntry& e : s.Transcript())
        if (e.dir == sim::TranscriptEntry::Received && !e.request) text.append(e.bytes.begin(), e.bytes.end());
    return text;
}

class OneOperation : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        SetPauseScale(0.01);
        ASSERT_TRUE(dir.isValid());
        boxes.answerYes = true;
    }
    void TearDown() override {
        form.reset();
        SetPauseScale(1.0);
    }

    void Fresh() {
        form = std::make_unique<TForm1>();
        // Only the operations' own frames are to reach the devices; the questions
        // of the verdict after an update have tests of their own.
        form->cbVerifyAfterUpdate->setChecked(false);
        form->ProgramDirectory = dir.path() + '/';
        // The service tabs, the terminal's among them, as a technician shows them.
        form->Label5Click();
        form->Label5Click();
        sim = std::make_unique<sim::Simulator>();
        unit = std::make_unique<sim::NcuUnit>();
        udp = std::make_unique<sim::UdpUpdater>();
        loader = std::make_unique<sim::BootLoaderDevice>();
        upload = std::make_shared<sim::UploadDevice>();
    }
    // The hidden Model page's choice, with the controls its layout would show.
    void Select(int type, int model) {
        form->rgTypeSelect->SetItemIndex(type);
        form->rgModelSelect->SetItemIndex(model);
        form->cb_Initialize_CheckBox->setChecked(false);
        form->btnReadVersion->show();
    }
    QString WriteFile(const QString& name, const Bytes& bytes, int year = 0) {
        return WriteBytesFile(dir.filePath(name), bytes, year);
    }
    // The upload device at address 1 straight on the line.
    void UploadDeviceOnLine() {
        sim::FrameDevice d;
        sim::UploadDevice::Attach(d, upload);
        sim->WithDevice([&](sim::FrameDevice& dev) { dev = d; });
        sim->SetPlainBytesFeed(sim::UploadDevice::PlainFeed(upload));
    }
    // The upload device at address 5 behind a controller with number 2.
    void UploadDeviceBehind(sim::ControllerKind kind, QCheckBox* box) {
        sim::FrameDevice inner;
        inner.address = 5;
        sim::UploadDevice::Attach(inner, upload);
        sim::ControllerDevice controller;
        controller.kind = kind;
        controller.address = 2;
        controller.bus = {inner};
        sim->WithDevice([&](sim::FrameDevice& dev) { dev = controller.AsFrameDevice(); });
        box->setChecked(true);
        form->RIZ_ID->setCurrentIndex(2);
        form->Device_ID->setText("5");
    }
    // Routed through the unit on this machine, "Connect" pressed. Choosing "TCP/IP"
    // applies the family layout, so the family comes after it.
    void ThroughUnit(int type, int model) {
        form->ncu.port = unit->Start(0);
        form->RadioGroup1->SetItemIndex(1);
        Select(type, model);
        form->NCU_CheckBox->setChecked(true);
        form->IP->setEditText("127.0.0.1");
        ASSERT_EQ(form->ConnectLink(), 1);
    }
    void ExpectImage(const Bytes& image) {
        const sim::UploadRecord r = upload->Current();
        EXPECT_TRUE(r.ended);
        EXPECT_TRUE(r.image == image) << r.image.size() << " bytes arrived, " << image.size() << " sent";
        EXPECT_TRUE(r.problems.empty());
    }
    // Every frame the simulator took was one of the upload's own steps.
    void ExpectOnlyUploadFrames(uint8_t command, std::vector<uint8_t> subs) {
        for (const sim::TranscriptEntry& e : sim->Transcript()) {
            if (e.dir != sim::TranscriptEntry::Received || !e.request) continue;
            EXPECT_EQ(e.request->command, command);
            EXPECT_NE(std::find(subs.begin(), subs.end(), e.request->sub), subs.end())
                << "sub-command " << int(e.request->sub);
        }
    }
    size_t UnitMessages(uint16_t code) const {
        size_t n = 0;
        for (const sim::NcuMessageEntry& m : unit->ReceivedMessages()) n += m.code == code;
        return n;
    }

    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    std::unique_ptr<TForm1> form;
    std::unique_ptr<sim::Simulator> sim;
    std::unique_ptr<sim::NcuUnit> unit;
    std::unique_ptr<sim::UdpUpdater> udp;
    std::unique_ptr<sim::BootLoaderDevice> loader;
    std::shared_ptr<sim::UploadDevice> upload;
};

TEST_F(OneOperation, NothingElseStartsWhileAnOperationRuns) {
    const Bytes code = Firmware(1300);
    const Bytes loaderFile = Firmware(600, 11);
    struct Case {
        const char* name;
        std::function<void()> arrange;  // the window as the user set it up, connected where needed
        std::function<void()> press;
        QStringList boxes;
        std::function<void()> verify;
    };
    // A serial upload of family 0 to the device `place` puts on the line.
    auto serialUpload = [&](const std::function<void()>& place) {
        return [&, place] {
            Select(kTypeS, 0);
            place();
            form->Edit1->setText(WriteFile("fw.bin", code));
            ConnectSerial(*form, sim->StartPty());
            sim->ClearTranscript();
        };
    };
    const Case cases[] = {
        {"command upload straight to the device", serialUpload([&] { UploadDeviceOnLine(); }),
         [&] { form->DKV_XS_L_KClick(); }, {kNoMark},
         [&] {
             ExpectImage(code);
             ExpectOnlyUploadFrames(1, {0x65, 0x66, 0x67, 0x68});
         }},
        {"command upload through a RIZ controller",
         serialUpload([&] { UploadDeviceBehind(sim::ControllerKind::Riz, form->RIZ_CheckBox); }),
         [&] { form->DKV_XS_L_KClick(); }, {kNoMark},
         [&] {
             ExpectImage(code);
             ExpectOnlyUploadFrames(2, {0x19});
         }},
        {"command upload through an MTZ2000 controller",
         serialUpload([&] { UploadDeviceBehind(sim::ControllerKind::Mtz2000, form->MTZ2000_CheckBox); }),
         [&] { form->DKV_XS_L_KClick(); }, {kNoMark},
         [&] {
             ExpectImage(code);
             ExpectOnlyUploadFrames(2, {0x50});
         }},
        {"command upload through a network control unit, with its waits",
         [&] {
             sim::FrameDevice inner;
             inner.address = 3;
             sim::UploadDevice::Attach(inner, upload);
             unit->AddDevice(inner);
             form->Device_ID->setText("3");
             form->Edit1->setText(WriteFile("fw.bin", code));
             ThroughUnit(kTypeS, 0);
             // On "19200" the link is left alone around the upload.
             form->ComboBox4->setCurrentIndex(4);
         },
         [&] { form->DKV_XS_L_KClick(); }, {kNoMark},
         [&] {
             ExpectImage(code);
             // start, size, 21 blocks of 64 bytes, end: one login, nothing else.
             EXPECT_EQ(UnitMessages(sim::kNcuRelayCommandCode), 1 + 1 + 21 + 1u);
             EXPECT_EQ(UnitMessages(sim::kNcuRelayQueryCode), 0u);
             EXPECT_EQ(UnitMessages(sim::kNcuLoginCode), 1u);
             EXPECT_FALSE(form->NcuConnectionOpen());
         }},
        {"Read Version of a text device, with its live pause",
         [&] {
             sim::TextDevice text;
             text.versionText = "KT-350 V2.10\r\n";
             sim->SetTextDevice(text);
             Select(kTypeTW, 39);
             ConnectSerial(*form, sim->StartPty());
         },
         [&] { form->btnReadVersionClick(); }, {},
         [&] {
             EXPECT_EQ(form->Edit2->text(), "KT-350 V2.10 ");
             // The version command and the one that leaves the display, nothing else.
             EXPECT_TRUE(WaitUntil([&] { return TextReceived(*sim).size() >= 3; }, 3000));
             EXPECT_EQ(TextReceived(*sim), "v\rx");
         }},
        {"Read Version through a network control unit: its request wait",
         [&] {
             sim::FrameDevice d;
             d.address = 6;
             d.name = "QJ-R1000";
             unit->AddDevice(d);
             form->Device_ID->setText("6");
             ThroughUnit(kTypeS, 0);
         },
         [&] { form->btnReadVersionClick(); }, {},
         [&] {
             EXPECT_FALSE(form->LabeledEdit2->Text().isEmpty());
             EXPECT_EQ(UnitMessages(sim::kNcuLoginCode), 1u);
             EXPECT_EQ(UnitMessages(sim::kNcuRelayQueryCode), 1u);
             EXPECT_FALSE(form->NcuConnectionOpen());
         }},
        {"network update, with its acknowledgement waits",
         [&] {
             form->RadioGroup1->SetItemIndex(1);
             form->IP->setEditText("127.0.0.1");
             form->UdpDevicePort = udp->Start();
             form->NMUDP1->LocalPort = 0;
             form->Edit1->setText(WriteFile("fw.bin", code));
         },
         [&] { form->DKV_XS_L_KClick(); }, {kNoMark, "%1: ROM Updata OK"},
         [&] {
             EXPECT_TRUE(udp->Completed());
             const Bytes got = udp->Image();
             EXPECT_TRUE(Bytes(got.begin(), got.begin() + std::min(got.size(), code.size())) == code);
             EXPECT_FALSE(form->NMUDP1->IsOpen());
         }},
        {"loader-based update over TCP/IP, to the end of its hand-over",
         [&] {
             loader->SetOtherRequestHandler([u = upload](const sim::Request& req) { return u->Handle(req); });
             const uint16_t port = loader->StartTcp();
             form->RadioGroup1->SetItemIndex(1);
             Select(kTypeMtz, 11);
             form->IP->setEditText("127.0.0.1");
             form->PORT->SetText(QString::number(port));
             // On "19200" the command upload of the hand-over keeps the TCP link.
             form->ComboBox4->setCurrentIndex(4);
             form->CSpinEdit3->SetValue(300);
             // An older loader hands the image over to the command upload.
             WriteFile("ISP_LOADER0.Dat", loaderFile, 2015);
             form->Edit1->setText(WriteFile("fw.bin", code));
             ASSERT_EQ(form->ConnectLink(), 1);
         },
         [&] { ASSERT_TRUE(form->ArmLoaderTcp()); }, {kNoMark},
         [&] {
             EXPECT_EQ(loader->Received(2), loaderFile);
             ExpectImage(code);
             EXPECT_TRUE(form->link.tcpOpen);
             // The run, then its hand-over: no third connection for a second update.
             EXPECT_FALSE(form->LoaderRunning());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.arrange();
        const std::vector<bool> before = OwnStates(*form);
        // What the operation reads again later: the rate it reopens the link at and
        // the image its hand-over loads.
        const QString baud = form->ComboBox4->currentText();
        const QString image = form->Edit1->text();
        PicksAnotherImage dialogs(WriteFile("other.bin", Firmware(700, 3)));
        ScopedFileDialogService scopedDialogs(&dialogs);
        boxes.Clear();
        {
            Meddler meddler(*form);
            c.press();
            ASSERT_TRUE(WaitUntil([&] { return !form->Operation.Running(); }, 60000));
            EXPECT_GT(meddler.rounds, 0);
            EXPECT_TRUE(meddler.enabledWhileRunning.isEmpty()) << meddler.enabledWhileRunning.join(", ").toStdString();
        }
        QStringList expected;
        for (const QString& line : c.boxes) expected << QString(line).replace("%1", form->Edit1->text());
        EXPECT_EQ(boxes.Lines(), expected);
        c.verify();
        EXPECT_EQ(OwnStates(*form), before);
        EXPECT_EQ(form->ComboBox4->currentText(), baud);
        EXPECT_EQ(form->Edit1->text(), image);
        EXPECT_EQ(dialogs.asked, 0);
        form.reset();
    }
}

}  // namespace
