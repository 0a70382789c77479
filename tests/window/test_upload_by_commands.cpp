// The command upload end to end: the window against simulated devices that take the
// upload steps and reassemble the image, over pseudo-terminals, loopback TCP, a RIZ /
// MTZ2000 controller and a network control unit. What arrives must be exactly the
// image; the size step's repetitions, the model-16 fallback, block retries, the
// failure messages, initializing afterwards and the link around the upload.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoreApplication>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "isp/LoaderFamilies.h"
#include "link/ResultCodes.h"
#include "sim/ControllerDevice.h"
#include "sim/NcuUnit.h"
#include "sim/Simulator.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/QStringPrinter.h"
#include "support/QtApp.h"
#include "support/Window.h"
#include "platform/MessageBoxes.h"
#include "platform/Interruption.h"
#include "platform/Pause.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"
#include "toolkit/TStatusBar.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Start = sim::UploadRecord::Start;
using Step = sim::UploadStepKind;

constexpr int kTypeTW = 0, kTypeS = 1, kTypeL = 2, kTypeMtz = 3, kTypeOthers = 4;

// The information block's tag-1 item "QJR" (kept with the three bytes behind it,
// here fillers).
const Bytes kInfoItem = {0x01, 0x03, 'Q', 'J', 'R', 0x00, 0x00, 0x00};

// When each block (by its number) reached a device, straight or inside a relay block.
std::vector<uint64_t> BlockArrivals(const sim::Simulator& s, uint16_t number) {
    std::vector<uint64_t> at;
    for (const sim::TranscriptEntry& e : s.Transcript()) {
        if (e.dir != sim::TranscriptEntry::Received || !e.request) continue;
        const sim::Request& r = *e.request;
        size_t head = 0;  // where the block data begin
        if (r.command == 1 && r.sub == 0x67) head = 0;
        else if (r.command == 2 && r.data.size() > 7 && r.data[4] == 0x67) head = 7;
        else continue;
        if (r.data.size() >= head + 2 && (r.data[head] | r.data[head + 1] << 8) == number) at.push_back(e.msSinceStart);
    }
    return at;
}

class UploadTest : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        SetPauseScale(0.01);
        ASSERT_TRUE(dir.isValid());
        boxes.answerYes = true;
        form = std::make_unique<TForm1>();
    }
    void TearDown() override {
        form.reset();
        SetPauseScale(1.0);
    }

    // The hidden Model page's choice. Initializing after the upload and verifying
    // the device afterwards are left to the tests about them.
    void Select(int type, int model) {
        form->rgTypeSelect->SetItemIndex(type);
        form->rgModelSelect->SetItemIndex(model);
        form->cb_Initialize_CheckBox->setChecked(false);
        form->cbVerifyAfterUpdate->setChecked(false);
        // The layouts show it; a type group chosen from code hides it.
        form->btnReadVersion->show();
    }
    void WriteImage(const Bytes& bytes, const QString& name = "fw.bin") {
        const QString path = dir.filePath(name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        f.close();
        form->Edit1->setText(path);
    }
    // A device at address 1 that takes uploads, also on its raw line.
    std::shared_ptr<sim::UploadDevice> UploadDeviceOn(sim::Simulator& s, sim::FrameDevice d = {}) {
        auto u = std::make_shared<sim::UploadDevice>();
        sim::UploadDevice::Attach(d, u);
        s.WithDevice([&](sim::FrameDevice& dev) { dev = d; });
        s.SetPlainBytesFeed(sim::UploadDevice::PlainFeed(u));
        return u;
    }
    void ExpectReceived(const sim::UploadDevice& u, const Bytes& image) {
        const sim::UploadRecord r = u.Current();
        EXPECT_TRUE(r.ended);
        EXPECT_TRUE(r.image == image) << r.image.size() << " bytes arrived, " << image.size() << " sent";
        EXPECT_TRUE(r.problems.empty()) << r.problems.front();
    }
    void ExpectUpdateButtonsUsable() {
        EXPECT_TRUE(form->DKV_XS_L_K->isEnabled());
        EXPECT_TRUE(form->rgTypeSelect_QJ->isEnabled());
    }
    QStringList Boxes() const { return boxes.Lines(); }

    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    QTemporaryDir dir;
    sim::Simulator sim;
    std::unique_ptr<TForm1> form;
};

const QString kNoMark = "WRONG: Can't find file mark !!! To continue ISP?";

// ---- Every command family, straight to the device ------------------------------------

TEST_F(UploadTest, EveryCommandFamilyDeliversTheImage) {
    const Bytes code = Firmware(2000);
    struct Case {
        const char* name;
        int type, model;
        Bytes file;
        Start start;
        Bytes startData;
        sim::FrameKind kind;
        bool named;
    };
    const Bytes rawFrame14 = {0x00, 0x00, 0xF0, 0x01, 0xFF, 0x03, 0xFD, 0xCC, 0x4B, 0x56, 0x4E, 0x00};
    const Case cases[] = {
        {"NarrowFrame commands (mode 0)", kTypeS, 0, code, Start::Frame, {0x00}, sim::FrameKind::Narrow, false},
        {"NarrowFrame with the file's item", kTypeS, 0, WithMark(code, kInfoItem, 2000), Start::Frame, kInfoItem,
         sim::FrameKind::Narrow, false},
        {"WideFrame commands (mode 1)", kTypeMtz, 8, code, Start::Frame, {0x00}, sim::FrameKind::Wide, false},
        {"prepared by the loader (mode 2): no start", kTypeMtz, 10, code, Start::None, {}, sim::FrameKind::Wide, false},
        {"raw two-byte start (mode 3)", kTypeTW, 22, code, Start::RawPair, {}, sim::FrameKind::Narrow, false},
        {"raw two-byte start with the item", kTypeTW, 22, WithMark(code, kInfoItem, 2000), Start::RawPair, kInfoItem,
         sim::FrameKind::Narrow, false},
        {"raw start frame (mode 4)", kTypeOthers, 14, code, Start::RawFrame, rawFrame14, sim::FrameKind::Narrow, false},
        {"named steps (model 42)", kTypeL, 42, code, Start::Frame, {0x00}, sim::FrameKind::Narrow, true},
        {"model 41 showing no version text: no start", kTypeTW, 41, code, Start::None, {}, sim::FrameKind::Wide, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim::Simulator s;
        auto u = UploadDeviceOn(s);
        Select(c.type, c.model);
        WriteImage(c.file);
        ConnectSerial(*form, s.StartPty());
        s.ClearTranscript();

        // The button sends a loader family into its loader first; the flow that the
        // loader hands over to is what these families take by commands.
        if (IsLoaderFamily(c.model))
            form->UploadByCommands();
        else
            form->DKV_XS_L_KClick();

        ExpectReceived(*u, code);
        const sim::UploadRecord r = u->Current();
        EXPECT_EQ(r.start, c.start);
        EXPECT_EQ(r.startData, c.startData);
        EXPECT_EQ(r.frameKind, c.kind);
        EXPECT_EQ(r.named, c.named);
        if (c.named) {
            EXPECT_EQ(r.name, "fw.bin");
        }
        // A question only for the files without a mark; nothing went wrong.
        const QStringList expected = c.file == code ? QStringList{kNoMark} : QStringList{};
        EXPECT_EQ(Boxes(), expected);
        EXPECT_EQ(form->StatusText(), "ROM Updata OK.");
        EXPECT_EQ(form->ProgressBar1->value(), 100);
        // The link is back at the user's rate.
        EXPECT_TRUE(form->link.serialOpen);
        EXPECT_EQ(form->link.baudRate, 115200u);
        ExpectUpdateButtonsUsable();
    }
}

// Model 41 reads as text, takes the upload in WideFrames and restarts into its loader
// after the start command: the window disconnects, waits and connects again.
TEST_F(UploadTest, Model41ShowingItsVersionIsStartedAndConnectedAgain) {
    const Bytes code = Firmware(1500);
    auto u = std::make_shared<sim::UploadDevice>();
    auto text = std::make_shared<sim::TextDevice>();
    text->versionText = "KT-410 V1.20\r\n";
    sim::FrameDevice d;
    sim::UploadDevice::Attach(d, u);
    sim.WithDevice([&](sim::FrameDevice& dev) { dev = d; });
    sim.SetPlainBytesFeed(sim::UploadDevice::PlainFeed(u, text));
    Select(kTypeTW, 41);
    WriteImage(code);
    ConnectSerial(*form, sim.StartPty());

    form->DKV_XS_L_KClick();

    ExpectReceived(*u, code);
    EXPECT_EQ(u->Current().start, Start::Frame);
    EXPECT_EQ(u->Current().frameKind, sim::FrameKind::Wide);
    EXPECT_EQ(form->Edit2->text().trimmed(), "KT-410 V1.20");
    EXPECT_EQ(Boxes(), QStringList{kNoMark});
    EXPECT_TRUE(form->link.serialOpen);
}

// ---- Every routing ------------------------------------------------------------------------

TEST_F(UploadTest, RelayedUploadsDeliverTheImage) {
    const Bytes code = Firmware(1300);
    struct Case {
        const char* name;
        QCheckBox* TForm1::*box;
        sim::ControllerKind kind;
        uint8_t relaySub;
    };
    const Case cases[] = {
        {"RIZ controller", &TForm1::RIZ_CheckBox, sim::ControllerKind::Riz, 0x19},
        {"MTZ2000 controller", &TForm1::MTZ2000_CheckBox, sim::ControllerKind::Mtz2000, 0x50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim::Simulator s;
        auto u = std::make_shared<sim::UploadDevice>();
        sim::FrameDevice inner;
        inner.address = 5;
        sim::UploadDevice::Attach(inner, u);
        sim::ControllerDevice controller;
        controller.kind = c.kind;
        controller.address = 2;
        controller.bus = {inner};
        s.WithDevice([&](sim::FrameDevice& dev) { dev = controller.AsFrameDevice(); });
        Select(kTypeS, 0);
        (form.get()->*c.box)->setChecked(true);
        form->RIZ_ID->setCurrentIndex(2);
        form->Device_ID->setText("5");
        WriteImage(code);
        ConnectSerial(*form, s.StartPty());
        s.ClearTranscript();

        form->DKV_XS_L_KClick();

        ExpectReceived(*u, code);
        // Everything reached the controller as its relay command.
        for (const sim::TranscriptEntry& e : s.Transcript()) {
            if (e.dir != sim::TranscriptEntry::Received || !e.request) continue;
            EXPECT_EQ(e.request->kind, sim::FrameKind::Wide);
            EXPECT_EQ(e.request->command, 2);
            EXPECT_EQ(e.request->sub, c.relaySub);
        }
        EXPECT_EQ(u->Current().start, Start::Frame);
        EXPECT_EQ(form->StatusText(), "ROM Updata OK.");
        ExpectUpdateButtonsUsable();
    }
}

TEST_F(UploadTest, UploadThroughANetworkControlUnitDeliversTheImage) {
    const Bytes code = Firmware(1300);
    sim::NcuUnit unit;
    auto u = std::make_shared<sim::UploadDevice>();
    sim::FrameDevice inner;
    inner.address = 3;
    sim::UploadDevice::Attach(inner, u);
    unit.AddDevice(inner);
    form->ncu.port = unit.Start(0);
    form->RadioGroup1->SetItemIndex(kModeTcp);
    Select(kTypeS, 0);
    form->NCU_CheckBox->setChecked(true);
    form->IP->setEditText("127.0.0.1");
    // On "19200" the link is left alone around the upload.
    form->ComboBox4->setCurrentIndex(4);
    form->Device_ID->setText("3");
    WriteImage(code);
    ASSERT_EQ(form->ConnectLink(), 1);

    form->DKV_XS_L_KClick();

    ExpectReceived(*u, code);
    size_t relayed = 0;
    for (const sim::NcuMessageEntry& m : unit.ReceivedMessages()) relayed += m.code == sim::kNcuRelayCommandCode;
    EXPECT_EQ(relayed, 1 + 1 + 21 + 1u);  // start, size, 21 blocks of 64 bytes, end
    EXPECT_EQ(Boxes(), QStringList{kNoMark});
    EXPECT_FALSE(form->NcuConnectionOpen());
    EXPECT_FALSE(form->link.serialOpen);
    ExpectUpdateButtonsUsable();
}

// ---- The link around the upload ----------------------------------------------------------

TEST_F(UploadTest, TcpLinkIsKeptOnlyWithTheBaudListOn19200) {
    const Bytes code = Firmware(1100);
    // On "19200" the TCP link carries the whole upload.
    {
        sim::Simulator tcp;
        auto u = UploadDeviceOn(tcp);
        form->RadioGroup1->SetItemIndex(kModeTcp);
        Select(kTypeS, 0);
        form->IP->setEditText("127.0.0.1");
        form->PORT->SetText(QString::number(tcp.StartTcp()));
        form->ComboBox4->setCurrentIndex(4);
        WriteImage(code);
        ASSERT_EQ(form->ConnectLink(), 1);

        form->DKV_XS_L_KClick();

        ExpectReceived(*u, code);
        EXPECT_EQ(u->Current().start, Start::Frame);
        EXPECT_TRUE(form->link.tcpOpen);
        EXPECT_FALSE(form->link.serialOpen);
    }
    // On any other rate the start goes over TCP, then the serial port of ComboBox2
    // takes the rest and is kept, at the chosen rate, afterwards.
    form = std::make_unique<TForm1>();
    boxes.Clear();
    sim::Simulator tcp, serial;
    auto overTcp = UploadDeviceOn(tcp);
    auto overSerial = UploadDeviceOn(serial);
    form->RadioGroup1->SetItemIndex(kModeTcp);
    Select(kTypeS, 0);
    form->IP->setEditText("127.0.0.1");
    form->PORT->SetText(QString::number(tcp.StartTcp()));
    form->ComboBox2->setEditText(QString::fromStdString(serial.StartPty()));
    form->ComboBox4->setCurrentIndex(3);
    WriteImage(code);
    ASSERT_EQ(form->ConnectLink(), 1);

    form->DKV_XS_L_KClick();

    EXPECT_EQ(overTcp->Requests(Step::Start), 1u);
    EXPECT_EQ(overTcp->Requests(Step::Size), 0u);
    ExpectReceived(*overSerial, code);
    EXPECT_EQ(overSerial->Requests(Step::Start), 0u);
    EXPECT_FALSE(form->link.tcpOpen);
    EXPECT_TRUE(form->link.serialOpen);
    EXPECT_EQ(form->link.baudRate, 9600u);
}

// A serial port that cannot be opened after the start: the connect row and the
// update button are usable again, and nothing more goes anywhere.
TEST_F(UploadTest, SerialPortThatCannotBeOpenedAfterTheStartEndsTheUpload) {
    auto u = UploadDeviceOn(sim);
    form->RadioGroup1->SetItemIndex(kModeTcp);
    Select(kTypeS, 0);
    form->IP->setEditText("127.0.0.1");
    form->PORT->SetText(QString::number(sim.StartTcp()));
    form->ComboBox2->setEditText(dir.filePath("no-such-tty"));
    form->ComboBox4->setCurrentIndex(3);
    WriteImage(Firmware(1100));
    ASSERT_EQ(form->ConnectLink(), 1);

    form->DKV_XS_L_KClick();

    EXPECT_EQ(Boxes(), (QStringList{kNoMark, "Error: Can't connect !!!!!!!"}));
    EXPECT_EQ(u->Requests(Step::Start), 1u);
    EXPECT_EQ(u->Requests(Step::Size), 0u);
    EXPECT_FALSE(form->link.serialOpen);
    EXPECT_FALSE(form->link.tcpOpen);
    EXPECT_TRUE(form->ComboBox2->isEnabled());
    EXPECT_TRUE(form->RadioGroup1->isEnabled());
    ExpectUpdateButtonsUsable();
}

// ---- The size step --------------------------------------------------------------------------

TEST_F(UploadTest, SilentSizeStepIsSentFourTimesThenTheHeaderError) {
    auto u = UploadDeviceOn(sim);
    u->AddFault({Step::Size, -1, -1, true, 0});
    Select(kTypeS, 0);
    WriteImage(Firmware(1100));
    ConnectSerial(*form, sim.StartPty());

    form->DKV_XS_L_KClick();

    EXPECT_EQ(u->Requests(Step::Size), 4u);
    EXPECT_EQ(u->Requests(Step::Block), 0u);
    EXPECT_EQ(u->Requests(Step::End), 0u);
    EXPECT_EQ(Boxes(), (QStringList{kNoMark, "ERROR No. -10: upload file header error"}));
    EXPECT_EQ(form->Edit5->text(), "-10");
    // Disconnected, then the serial port given back at the user's rate.
    EXPECT_EQ(form->Button9->text(), "Connect");
    EXPECT_TRUE(form->link.serialOpen);
    EXPECT_EQ(form->link.baudRate, 115200u);
    ExpectUpdateButtonsUsable();
}

// A model-16 device that refuses the size step is asked again as model 8 would be;
// the model selection returns to 16 at the end either way.
TEST_F(UploadTest, Model16FallsBackToModel8ForTheSizeStep) {
    const Bytes code = Firmware(1100);
    struct Case {
        const char* name;
        int refusals;
        size_t sizeSends;
        bool delivered;
    };
    const Case cases[] = {
        {"taken on the fallback's first send", 4, 5, true},
        {"refused every time", -1, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim::Simulator s;
        auto u = UploadDeviceOn(s);
        u->AddFault({Step::Size, -1, c.refusals, false, 3});
        Select(kTypeS, 16);
        WriteImage(code);
        ConnectSerial(*form, s.StartPty());
        // Which model is selected when the boxes come up.
        std::vector<int> modelAtBox;
        struct Watch : MessageBoxService {
            RecordingMessageBoxes* inner;
            TForm1* form;
            std::vector<int>* models;
            MsgResult Show(const MessageBoxRequest& r) override {
                models->push_back(form->rgModelSelect->ItemIndex());
                return inner->Show(r);
            }
        } watch;
        watch.inner = &boxes;
        watch.form = form.get();
        watch.models = &modelAtBox;
        ScopedMessageBoxService watching(&watch);

        form->DKV_XS_L_KClick();

        EXPECT_EQ(u->Requests(Step::Size), c.sizeSends);
        if (c.delivered) {
            ExpectReceived(*u, code);
            EXPECT_EQ(Boxes(), QStringList{kNoMark});
        } else {
            ASSERT_EQ(Boxes().size(), 2);
            EXPECT_TRUE(Boxes()[1].endsWith(": upload file header error"));
            EXPECT_EQ(modelAtBox.back(), 8);
        }
        EXPECT_EQ(form->rgModelSelect->ItemIndex(), 16);
        EXPECT_EQ(form->Model16Fallback, 0);
        EXPECT_EQ(form->FallbackModel, 255);

        // A later upload of another model leaves the selection alone.
        boxes.Clear();
        u->ClearFaults();
        form->rgModelSelect->SetItemIndex(0);
        form->DKV_XS_L_KClick();
        ExpectReceived(*u, code);
        EXPECT_EQ(form->rgModelSelect->ItemIndex(), 0);
    }
}

// ---- The blocks ----------------------------------------------------------------------------

// At real pauses: a refused block is sent again, 100 ms later straight to the device
// and at once through a controller (which waited for the device already).
TEST_F(UploadTest, BlockRefusedOnceIsSentAgainAtRealPauses) {
    SetPauseScale(1.0);
    const Bytes code = Firmware(1100);
    struct Case {
        const char* name;
        bool relayed;
    };
    for (const Case& c : {Case{"straight to the device", false}, Case{"through a RIZ controller", true}}) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim::Simulator s;
        auto u = std::make_shared<sim::UploadDevice>();
        u->AddFault({Step::Block, 2, 1, false, 3});
        sim::FrameDevice d;
        sim::UploadDevice::Attach(d, u);
        if (c.relayed) {
            sim::ControllerDevice controller;
            controller.bus = {d};
            d = controller.AsFrameDevice();
        }
        s.WithDevice([&](sim::FrameDevice& dev) { dev = d; });
        Select(kTypeS, 0);
        if (c.relayed) form->RIZ_CheckBox->setChecked(true);
        WriteImage(code);
        ConnectSerial(*form, s.StartPty());

        form->DKV_XS_L_KClick();

        ExpectReceived(*u, code);
        EXPECT_EQ(u->Requests(Step::Block), 18u + 1u);
        EXPECT_EQ(Boxes(), QStringList{kNoMark});
        const std::vector<uint64_t> at = BlockArrivals(s, 2);
        ASSERT_EQ(at.size(), 2u);
        if (c.relayed) EXPECT_LT(at[1] - at[0], 100u);
        else EXPECT_GE(at[1] - at[0], 100u);
    }
}

TEST_F(UploadTest, BlockFailingThreeTimesShowsTwoMessagesAndSendsNoEnd) {
    const Bytes code = Firmware(1100);  // 18 blocks
    for (const bool relayed : {false, true}) {
        SCOPED_TRACE(relayed ? "through a RIZ controller" : "straight to the device");
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim::Simulator s;
        auto u = std::make_shared<sim::UploadDevice>();
        u->AddFault({Step::Block, 3, -1, false, 3});
        sim::FrameDevice d;
        sim::UploadDevice::Attach(d, u);
        if (relayed) {
            sim::ControllerDevice controller;
            controller.bus = {d};
            d = controller.AsFrameDevice();
        }
        s.WithDevice([&](sim::FrameDevice& dev) { dev = d; });
        Select(kTypeS, 0);
        if (relayed) form->RIZ_CheckBox->setChecked(true);
        WriteImage(code);
        ConnectSerial(*form, s.StartPty());

        form->DKV_XS_L_KClick();

        EXPECT_EQ(u->Requests(Step::Block), 3u + 3u);
        EXPECT_EQ(u->Requests(Step::End), 0u);
        const QString dataCaption = relayed ? QString("ERROR") : form->Edit1->text();
        const QString code_ = form->Edit5->text();
        EXPECT_EQ(Boxes(), (QStringList{kNoMark, dataCaption + ": upload file data error",
                                        "ERROR No. " + code_ + ": Upload error!"}));
        EXPECT_LT(code_.toInt(), 0);
        EXPECT_EQ(form->ProgressBar1->value(), 3 * 100 / 18);
        EXPECT_NE(form->StatusText(), "ROM Updata OK.");
        ExpectUpdateButtonsUsable();
    }
}

TEST_F(UploadTest, ClosingTheWindowDuringTheUploadAsksThenStopsItAndCloses) {
    // The device leaves block 3 unanswered; the technician closes the window while
    // the upload waits for it. Declined, the upload goes on; confirmed, nothing
    // further reaches the device, no box is shown after the question, and the
    // window closes once the upload has ended.
    const Bytes code = Firmware(1100);  // 18 blocks
    const QString question =
        "The update is not finished! If it is stopped, the device may hold a partial image and may not start: run "
        "the update again. Stop the update and exit?";
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "declined");
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim::Simulator s;
        auto u = UploadDeviceOn(s);
        u->AddFault({Step::Block, 3, 1, true, 0});
        Select(kTypeS, 0);
        WriteImage(code);
        ConnectSerial(*form, s.StartPty());
        form->show();

        size_t blocksAtClose = 0;
        size_t boxesAtClose = 0;
        QTimer closer;
        closer.setInterval(5);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (u->Requests(Step::Block) < 4) return;
            closer.stop();
            blocksAtClose = u->Requests(Step::Block);
            boxes.answers = {confirmed ? MsgResult::Yes : MsgResult::No};
            form->close();
            boxesAtClose = boxes.shown.size();
        });
        closer.start();
        form->DKV_XS_L_KClick();
        ASSERT_GT(blocksAtClose, 0u) << "the upload ended before the window was closed";
        ASSERT_GE(boxesAtClose, 1u);
        const MessageBoxRequest& asked = boxes.shown[boxesAtClose - 1];
        EXPECT_EQ(asked.caption, "WARNING");
        EXPECT_EQ(asked.text, question);
        EXPECT_EQ(asked.buttons, MsgButtons::YesNo);
        EXPECT_EQ(asked.defaultButton, std::optional<MsgResult>(MsgResult::No));
        QCoreApplication::processEvents();
        if (confirmed) {
            EXPECT_EQ(u->Requests(Step::Block), blocksAtClose) << "a block went out after the stop";
            EXPECT_EQ(boxes.shown.size(), boxesAtClose) << Boxes().join('\n').toStdString();
            EXPECT_FALSE(form->isVisible());
            EXPECT_FALSE(form->LinkConnected());
            interruption::Clear();
        } else {
            // Block 3 is sent again and the image arrives whole.
            ExpectReceived(*u, code);
            EXPECT_TRUE(form->isVisible());
        }
    }
}

// ---- After the upload -------------------------------------------------------------------

TEST_F(UploadTest, DeviceIsInitializedOnlyAfterASuccessfulUpload) {
    struct Case {
        const char* name;
        bool endFails;
    };
    for (const Case& c : {Case{"upload went through", false}, Case{"end step refused", true}}) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim::Simulator s;
        auto u = UploadDeviceOn(s);
        if (c.endFails) u->AddFault({Step::End, -1, 1, false, 3});
        Select(kTypeS, 0);
        form->cb_Initialize_CheckBox->show();
        form->cb_Initialize_CheckBox->setChecked(true);
        WriteImage(Firmware(1100));
        ConnectSerial(*form, s.StartPty());

        form->DKV_XS_L_KClick();

        if (c.endFails) {
            EXPECT_EQ(u->Initializations(), 0u);
            ASSERT_EQ(Boxes().size(), 2);
            EXPECT_TRUE(Boxes()[1].endsWith(": Upload error!"));
            // Every block went: what the device holds now is not known to run.
            EXPECT_EQ(form->StatusText(),
                      "Update failed: the device may hold a partial image and may not start: run the update again");
        } else {
            EXPECT_EQ(u->Initializations(), 1u);
            EXPECT_EQ(Boxes(), (QStringList{kNoMark, "WARNING: Are you sure you want the device to initialize?"}));
            EXPECT_EQ(form->StatusText(), "Initialize Device Finish.");
        }
        ExpectUpdateButtonsUsable();
    }
}

// With "ISP File Mark Pass" the device's own information item replaces the file's,
// yet an image without a mark still starts with the single byte 00.
TEST_F(UploadTest, MarkPassCopiesTheDeviceRecordButStartsWithoutIt) {
    sim::FrameDevice d;
    d.identityAnswers = true;
    d.name = "QJ-R2000";
    auto u = UploadDeviceOn(sim, d);
    Select(kTypeS, 0);
    form->ISP_File_Mark_Pass->show();
    form->ISP_File_Mark_Pass->setChecked(true);
    const Bytes code = Firmware(1100);
    WriteImage(code);
    ConnectSerial(*form, sim.StartPty());

    form->DKV_XS_L_KClick();

    ExpectReceived(*u, code);
    EXPECT_EQ(u->Current().startData, Bytes{0x00});
    EXPECT_EQ(form->VersionReplyKind, 2);
    EXPECT_EQ(form->UpdateLink.infoLength, 8 + 5);  // tag, length, the name, three item bytes
    EXPECT_EQ(form->MarkFound, 0);
}

// "ISP File Mark Pass" with a mark in the file: the start step is to carry the
// device's own information item instead of the file's. The device's item as its
// information answer carries it: tag, name length, the name, then the type code and
// two more item bytes.
const Bytes kDeviceRecord = {0x01, 8, 'Q', 'J', '-', 'R', '2', '0', '0', '0', 39, 0x00, 0x00};

class MarkPassUpload : public UploadTest {
protected:
    // Runs that upload straight to the device or through a network control unit and
    // returns what the device saw; on the unit's route also checks that Read Version's
    // closed connection was opened again for the upload's steps.
    sim::UploadRecord UploadWithMarkPass(bool throughUnit);
};

sim::UploadRecord MarkPassUpload::UploadWithMarkPass(bool throughUnit) {
    const Bytes code = Firmware(1300);
    sim::Simulator s;
    sim::NcuUnit unit;
    auto u = std::make_shared<sim::UploadDevice>();
    sim::FrameDevice d;
    d.identityAnswers = true;
    d.name = "QJ-R2000";
    d.typeCode = 39;
    if (throughUnit) form->RadioGroup1->SetItemIndex(kModeTcp);
    Select(kTypeS, 0);
    form->ISP_File_Mark_Pass->show();
    form->ISP_File_Mark_Pass->setChecked(true);
    WriteImage(WithMark(code, kInfoItem));
    if (throughUnit) {
        d.address = 3;
        sim::UploadDevice::Attach(d, u);
        unit.AddDevice(d);
        form->ncu.port = unit.Start(0);
        form->NCU_CheckBox->setChecked(true);
        form->IP->setEditText("127.0.0.1");
        form->ComboBox4->setCurrentIndex(4);  // the link is left alone around the upload
        form->Device_ID->setText("3");
        EXPECT_EQ(form->ConnectLink(), 1);
    } else {
        u = UploadDeviceOn(s, d);
        ConnectSerial(*form, s.StartPty());
    }

    form->DKV_XS_L_KClick();

    EXPECT_EQ(form->VersionReplyKind, 2);
    EXPECT_EQ(form->MarkFound, 1);
    ExpectReceived(*u, code);
    EXPECT_EQ(u->Current().start, Start::Frame);
    EXPECT_EQ(Boxes(), QStringList{});
    EXPECT_EQ(form->StatusText(), "ROM Updata OK.");
    ExpectUpdateButtonsUsable();
    if (throughUnit) {
        // The version queries, then a new login, then the upload's relayed steps.
        const std::vector<sim::NcuMessageEntry> got = unit.ReceivedMessages();
        auto last = [&](uint16_t messageCode) {
            for (size_t i = got.size(); i-- > 0;)
                if (got[i].code == messageCode) return static_cast<ptrdiff_t>(i);
            return ptrdiff_t{-1};
        };
        const auto firstRelay =
            std::find_if(got.begin(), got.end(), [](const auto& m) { return m.code == sim::kNcuRelayCommandCode; });
        EXPECT_NE(firstRelay, got.end());
        const ptrdiff_t lastQuery = last(sim::kNcuRelayQueryCode);
        const ptrdiff_t lastLogin = last(sim::kNcuLoginCode);
        EXPECT_GE(lastQuery, 0);
        EXPECT_GT(lastLogin, lastQuery);
        EXPECT_LT(lastLogin, firstRelay - got.begin());
        EXPECT_FALSE(form->NcuConnectionOpen());
    }
    return u->Current();
}

// Straight to the device the start step carries the device's record; through a unit
// the upload reopens the connection Read Version closed and delivers the image.
TEST_F(MarkPassUpload, StartsWithTheDeviceRecordInsteadOfTheFileItem) {
    ASSERT_NE(kDeviceRecord, kInfoItem);
    EXPECT_EQ(UploadWithMarkPass(false).startData, kDeviceRecord);
    SCOPED_TRACE("through a network control unit");
    form = std::make_unique<TForm1>();
    boxes.Clear();
    UploadWithMarkPass(true);
}

// A relayed answer carries the item one position earlier; the unit's route must
// start with this device's record, not with whatever the record held before (on a
// fresh window nothing at all).
TEST_F(MarkPassUpload, ThroughAUnitStartsWithTheDeviceRecord) {
    EXPECT_EQ(UploadWithMarkPass(true).startData, kDeviceRecord);
}

// These families leave their application on the start command without answering it
// dependably: a start step that is refused or goes unanswered does not stop their
// upload. For any other family it ends the upload before the size step.
TEST_F(UploadTest, FailedStartStopsTheUploadExceptForFamiliesThatIgnoreIt) {
    const Bytes code = Firmware(1100);
    struct Case {
        int type, model;
        bool silent;  // no answer at all; otherwise refused with a status
        bool goesOn;
    };
    const Case cases[] = {
        {kTypeTW, 5, false, true},  {kTypeTW, 6, true, true},      {kTypeTW, 7, false, true},
        {kTypeTW, 20, false, true}, {kTypeTW, 24, false, true},    {kTypeOthers, 33, true, true},
        {kTypeTW, 15, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << (c.silent ? ", silent" : ", refused"));
        form = std::make_unique<TForm1>();
        boxes.Clear();
        sim::Simulator s;
        auto u = UploadDeviceOn(s);
        u->AddFault({Step::Start, -1, 1, c.silent, 3});
        Select(c.type, c.model);
        WriteImage(code);
        ConnectSerial(*form, s.StartPty());

        form->DKV_XS_L_KClick();

        EXPECT_EQ(u->Requests(Step::Start), 1u);
        if (c.goesOn) {
            ExpectReceived(*u, code);
            EXPECT_EQ(u->Requests(Step::Size), 1u);
            EXPECT_EQ(Boxes(), QStringList{kNoMark});
            EXPECT_EQ(form->StatusText(), "ROM Updata OK.");
        } else {
            EXPECT_EQ(u->Requests(Step::Size), 0u);
            EXPECT_EQ(Boxes(), (QStringList{kNoMark, "ERROR No. -10: Target not response "}));
            EXPECT_NE(form->StatusText(), "ROM Updata OK.");
        }
        ExpectUpdateButtonsUsable();
    }
}

// ---- Refusals before anything is sent ----------------------------------------------------

TEST_F(UploadTest, ChecksBeforeTheStartSendNothing) {
    struct Case {
        const char* name;
        std::function<void(TForm1&, RecordingMessageBoxes&)> arrange;
        Bytes image;
        QStringList boxes;  // after the mark question where there is one
        bool startSent;
    };
    const QString notInteger = QString::fromUtf8(kMainCaption) + ": '12a' is not a valid integer value";
    const Case cases[] = {
        {"no model selected", [](TForm1& f, RecordingMessageBoxes&) { f.rgModelSelect->SetItemIndex(-1); }, Firmware(1100),
         {"ERROR: Select the Model first !"}, false},
        {"not connected", [](TForm1& f, RecordingMessageBoxes&) { f.DisconnectLink(); }, Firmware(1100), {"Error: Not connect !!!"}, false},
        {"empty device ID", [](TForm1& f, RecordingMessageBoxes&) { f.Device_ID->setText(""); }, Firmware(1100),
         {"ERROR: File name"}, false},
        {"device ID not a number",
         [](TForm1& f, RecordingMessageBoxes& b) {
             f.Device_ID->setText("12a");
             b.Clear();
         },
         Firmware(1100), {notInteger}, false},
        {"image cut below 1024 bytes", [](TForm1&, RecordingMessageBoxes&) {}, Firmware(100), {kNoMark, "Error: The file size< 1024 "}, false},
        {"no mark, the user declines", [](TForm1&, RecordingMessageBoxes& b) { b.answerYes = false; }, Firmware(1100), {kNoMark}, false},
        {"start refused", [](TForm1&, RecordingMessageBoxes&) {}, Firmware(1100),
         {kNoMark, "ERROR No. -22: Target not response "}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TForm1>();
        boxes.Clear();
        boxes.answerYes = true;
        sim::Simulator s;
        auto u = UploadDeviceOn(s);
        u->AddFault({Step::Start, -1, -1, false, 3});
        Select(kTypeS, 0);
        WriteImage(c.image);
        ConnectSerial(*form, s.StartPty());
        s.ClearTranscript();
        c.arrange(*form, boxes);

        form->UploadByCommands();

        EXPECT_EQ(Boxes(), c.boxes);
        EXPECT_EQ(u->Requests(Step::Start), c.startSent ? 1u : 0u);
        EXPECT_EQ(u->Requests(Step::Size), 0u);
        ExpectUpdateButtonsUsable();
    }
}

}  // namespace
