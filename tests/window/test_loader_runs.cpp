// The loader-based update armed from the window against a simulated boot-loader device:
// the serial run through the loader stage into the command upload on the
// reconnected link and through the direct stage, the TCP/IP run into both
// hand-overs, and the ways each run stops. Every box is recorded; while a box of the run is up, a Timer3 tick
// is delivered as a modal box's own event loop would, and must run nothing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "app/TForm1.h"
#include "app/isp/LoaderRunner.h"
#include "comm/TComm.h"
#include "platform/Interruption.h"
#include "platform/Settings.h"
#include "sim/BootLoaderDevice.h"
#include "sim/Crc16Arc.h"
#include "sim/FdTransports.h"
#include "sim/UdpUpdater.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/LoaderFrameText.h"
#include "support/QStringPrinter.h"
#include "support/QtApp.h"
#include "support/Waiting.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TCGauge.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TNMUDP.h"
#include "toolkit/TRadioGroup.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::LoaderCommand;
using sim::LoaderFault;

// The frames of the loader protocol, without the link's commands that follow them.
std::vector<sim::LoaderFrameRecord> LoaderFrames(const std::vector<sim::LoaderFrameRecord>& frames) {
    std::vector<sim::LoaderFrameRecord> out;
    for (const auto& f : frames)
        if (sim::ClassifyLoaderRequest(f.request) != LoaderCommand::Other) out.push_back(f);
    return out;
}

// The device's firmware behind its loader: it takes the command upload that the
// end state hands the image to.
std::shared_ptr<sim::UploadDevice> TakeUploads(sim::BootLoaderDevice& dev) {
    auto upload = std::make_shared<sim::UploadDevice>();
    dev.SetOtherRequestHandler([upload](const sim::Request& req) { return upload->Handle(req); });
    return upload;
}

// Shortens the window's pauses for one test (the timer's waits stay real).
struct ShortPauses {
    ShortPauses() { SetPauseScale(0.01); }
    ~ShortPauses() { SetPauseScale(1.0); }
};

std::vector<std::string> Repeat(const std::string& line, int n) { return std::vector<std::string>(n, line); }

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Records boxes; while a step runs, delivers a Timer3 tick inside each box first,
// as a modal box's event loop would, and counts it when that tick ran anything.
class TickingBoxes : public RecordingMessageBoxes {
public:
    TForm1* form = nullptr;
    int stepsUnderBox = 0;
    MsgResult Show(const MessageBoxRequest& request) override {
        if (form && form->Operation.StepRunning()) {
            const LoaderRunner* before = form->Loader.get();
            const uint8_t sequence = form->UpdateLink.loader.sequence;
            form->Timer3Timer();
            if (form->Loader.get() != before || form->UpdateLink.loader.sequence != sequence) ++stepsUnderBox;
        }
        return RecordingMessageBoxes::Show(request);
    }
};

class LoaderRuns : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        ASSERT_TRUE(dir.isValid());
        form = std::make_unique<TForm1>();
        boxes.form = form.get();
        form->ProgramDirectory = dir.path() + '/';
        // The shortest response time the window offers keeps the serial runs short.
        form->CSpinEdit3->SetValue(300);
        SelectLoaderFamily();
        boxes.Clear();
    }
    void TearDown() override {
        boxes.form = nullptr;
        form.reset();
        for (const char* name : {"ZENTRUP_COM1", "ZENTRUP_COM3", "ZENTRUP_COM5", "ZENTRUP_COM30"}) unsetenv(name);
    }

    QString WriteFile(const QString& name, const Bytes& bytes, int year = 0) {
        return WriteBytesFile(dir.filePath(name), bytes, year);
    }

    // A loader family, chosen on the hidden Model page (which leaves initializing
    // after the update off). Choosing the link mode selects the QJ family again, so
    // this comes after it.
    void SelectLoaderFamily() {
        form->rgTypeSelect->SetItemIndex(3);
        form->rgModelSelect->SetItemIndex(11);
    }
    // "COM" mode on COMn, which the environment points at `path`.
    void SerialOn(const std::string& path, int n = 3) {
        setenv(("ZENTRUP_COM" + std::to_string(n)).c_str(), path.c_str(), 1);
        form->RadioGroup1->SetItemIndex(0);
        SelectLoaderFamily();
        form->ComboBox2->setCurrentIndex(n - 1);
    }
    // "TCP/IP" mode towards the device on this machine.
    void TcpOn(uint16_t port) {
        form->RadioGroup1->SetItemIndex(1);
        SelectLoaderFamily();
        form->IP->setEditText("127.0.0.1");
        form->PORT->SetText(QString::number(port));
    }

    bool WaitForRunEnd(int timeoutMs) {
        return WaitUntil(
            [&] {
                return !form->LoaderRunning() && !form->Timer3->isActive() && !form->Operation.Running();
            },
            timeoutMs);
    }

    // The window after a run that ended without handing over.
    void ExpectReleasedWithoutHandOver() {
        EXPECT_FALSE(form->link.serialOpen);
        EXPECT_FALSE(form->link.tcpOpen);
        EXPECT_FALSE(form->Comm1->Enabled());
        EXPECT_EQ(form->Button9->text(), "Connect");
        EXPECT_TRUE(form->RadioGroup1->isEnabled());
        EXPECT_TRUE(form->ComboBox2->isEnabled());
        ExpectEngineIdle();
    }
    void ExpectEngineIdle() {
        // The run is gone, with its line.
        EXPECT_FALSE(form->LoaderRunning());
        EXPECT_FALSE(form->Timer3->isActive());
        EXPECT_FALSE(form->Timer1->isActive());
        EXPECT_TRUE(form->DKV_XS_L_K->isEnabled());
        EXPECT_TRUE(form->rgTypeSelect_QJ->isEnabled());
        EXPECT_EQ(boxes.stepsUnderBox, 0);
    }

    static void ExpectConsecutiveSequence(const std::vector<sim::LoaderFrameRecord>& frames, uint8_t first) {
        uint8_t expected = first;
        for (const auto& f : frames) EXPECT_EQ(f.request.packet, expected++) << Describe(f);
    }
    static void ExpectAllWide(const std::vector<sim::LoaderFrameRecord>& frames, bool wide) {
        for (const auto& f : frames)
            EXPECT_EQ(f.request.kind, wide ? sim::FrameKind::Wide : sim::FrameKind::Narrow) << Describe(f);
    }

    static Bytes ReadBack(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        const QByteArray b = f.readAll();
        return Bytes(b.begin(), b.end());
    }

    QTemporaryDir dir;
    TickingBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    std::unique_ptr<TForm1> form;
};

// ---- Serial run ----------------------------------------------------------------------

TEST_F(LoaderRuns, SerialLoaderStageSendsTheLoaderThenTheCommandUploadTheImage) {
    sim::BootLoaderDevice dev;
    auto upload = TakeUploads(dev);
    SerialOn(dev.StartPty());
    form->PCB_Model->SetItemIndex(3);  // a board that speaks NarrowFrame
    form->ComboBox4->setCurrentText("57600");
    const Bytes loader = RandomBytes(1100, 1);
    WriteFile("ISP_LOADER3.Dat", loader);
    const Bytes image = RandomBytes(3000, 2);
    form->Edit1->setText(WriteFile("fw.bin", image));
    boxes.answerYes = true;  // the image has no mark block: go on without
    form->UpdateLink.loader.sequence = 253;  // the sequence byte runs on from earlier frames, through 255
    // A loader that already runs answers the first IspEnter with bit 7 set; block 1
    // goes unanswered twice before its third attempt is confirmed.
    dev.AddFault({LoaderFault::Status, LoaderCommand::IspEnter, -1, 0, 1, 0x80});
    dev.AddFault({LoaderFault::Silent, LoaderCommand::IspBlock, 2, 1, 2});

    ASSERT_TRUE(form->ArmLoaderSerial());
    // The file is replaced while the run goes on: the loader stage and the command
    // upload it hands over to both send the image the update read when it began.
    WriteFile("fw.bin", RandomBytes(3000, 99));
    EXPECT_EQ(form->Label14->text(), "Com3");
    EXPECT_FALSE(form->DKV_XS_L_K->isEnabled());
    EXPECT_TRUE(form->Timer1->isActive());
    ASSERT_TRUE(WaitForRunEnd(40000));
    EXPECT_EQ(boxes.Lines(), QStringList{"WRONG: Can't find file mark !!! To continue ISP?"});

    const auto frames = LoaderFrames(dev.Frames());
    EXPECT_EQ(Describe(frames), Join({{"enter", "block 2#0 512"}, Repeat("block 2#1 512", 3),
                                      {"block 2#2 76", "length 2=1100", "mode"}}));
    ExpectAllWide(frames, false);
    ExpectConsecutiveSequence(frames, 254);
    ASSERT_GE(frames.size(), 3u);
    // Each check waits the device's full time: R + 1000 after IspEnter, 2R after a block.
    EXPECT_GE(frames[1].msSinceStart - frames[0].msSinceStart, 1200u);
    EXPECT_GE(frames[2].msSinceStart - frames[1].msSinceStart, 550u);
    EXPECT_EQ(dev.Received(2), loader);
    EXPECT_EQ(dev.AnnouncedLength(2), 1100u);
    EXPECT_TRUE(dev.Received(1).empty());
    // Only full loader blocks move the gauge: 1024 of 4100 bytes.
    EXPECT_EQ(form->CGauge2->Progress(), 24);

    // The end state reconnected the link on the same port and the command upload
    // took the image to the device's loader (512-byte blocks at 19200 baud).
    const sim::UploadRecord r = upload->Current();
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.image, image);
    EXPECT_TRUE(r.problems.empty());
    EXPECT_EQ(form->StatusText(), "ROM Updata OK.");
    EXPECT_EQ(form->ProgressBar1->value(), 100);
    // The link is given back at the user's rate.
    EXPECT_TRUE(form->link.serialOpen);
    EXPECT_EQ(form->link.linkMode, LinkSerial);
    EXPECT_EQ(form->link.baudRate, 57600u);
    EXPECT_STREQ(form->link.portName, "COM3");
    EXPECT_EQ(form->Button9->text(), "Disconnect");
    EXPECT_TRUE(form->Label12->isHidden());
    EXPECT_FALSE(form->Comm1->Enabled());
    ExpectEngineIdle();
}

TEST_F(LoaderRuns, SerialDirectStageProgramsTheImageWhenNoLoaderAnswers) {
    sim::BootLoaderDevice dev;
    SerialOn(dev.StartPty());
    dev.SetAddress(44);
    form->Device_ID->setText("300");  // the frames carry its low 8 bits
    WriteFile("ISP_LOADER0.Dat", RandomBytes(700, 3));
    const Bytes image = RandomBytes(1100, 4);
    form->Edit1->setText(WriteFile("fw.bin", image));
    // Silent to the first IspEnter: the boot loader takes the image itself. Its own
    // IspEnter needs the whole status 0, so 0x80 makes the engine ask once more. It
    // confirms the image blocks with the 13-byte reply, which the serial check takes.
    dev.AddFault({LoaderFault::Silent, LoaderCommand::IspEnter, -1, 0, 1});
    dev.AddFault({LoaderFault::Status, LoaderCommand::IspEnter, -1, 1, 1, 0x80});
    dev.AddFault({LoaderFault::NarrowAnswer, LoaderCommand::IspBlock, 1, 0, 0});
    boxes.Clear();

    ASSERT_TRUE(form->ArmLoaderSerial());
    ASSERT_TRUE(WaitForRunEnd(40000));
    // The end state hands over to the command upload even so; declining its question
    // leaves the link as the end state opened it.
    ASSERT_EQ(boxes.Lines(),
              (QStringList{"OK: Update Complete !", "WRONG: Can't find file mark !!! To continue ISP?"}));
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::None);

    const auto frames = LoaderFrames(dev.Frames());
    EXPECT_EQ(Describe(frames), Join({Repeat("enter", 3),
                                      {"block 1#0 512", "block 1#1 512", "block 1#2 76", "length 1=1100"}}));
    ExpectAllWide(frames, true);
    for (const auto& f : frames) EXPECT_EQ(f.request.address, 44u);
    ASSERT_GE(frames.size(), 3u);
    // No resend of the first IspEnter: the next one is the direct stage's, after
    // R + 1000; that one is given R + 5000.
    EXPECT_GE(frames[1].msSinceStart - frames[0].msSinceStart, 1200u);
    EXPECT_LT(frames[1].msSinceStart - frames[0].msSinceStart, 2500u);
    EXPECT_GE(frames[2].msSinceStart - frames[1].msSinceStart, 5000u);
    EXPECT_EQ(dev.Received(1), image);
    EXPECT_EQ(dev.AnnouncedLength(1), 1100u);
    EXPECT_TRUE(dev.Received(2).empty());
    EXPECT_EQ(form->CGauge2->Progress(), 100);

    EXPECT_TRUE(form->link.serialOpen);
    EXPECT_EQ(form->link.baudRate, 9600u);  // the reader layout's rate
    EXPECT_EQ(form->Button9->text(), "Disconnect");
    ExpectEngineIdle();
}

TEST_F(LoaderRuns, SerialStopsEndTheRunWithoutHandingOver) {
    sim::BootLoaderDevice dev;
    SerialOn(dev.StartPty());
    WriteFile("ISP_LOADER0.Dat", RandomBytes(600, 5));   // a full block and a last one
    WriteFile("ISP_LOADER1.Dat", RandomBytes(100, 6));   // a last block only
    const QString image = WriteFile("fw.bin", RandomBytes(1000, 7));
    const QString caption = QString::fromUtf8(kMainCaption);

    struct Case {
        const char* name;
        std::function<void()> setup;
        QStringList boxes;
        std::vector<std::string> frames;
        // A Device ID that is no number is refused when the run is armed.
        bool armed = true;
    };
    const Case cases[] = {
        {"device information names no file", [&] { form->Edit2->setText("*.BIN"); },
         {"Update Warning No.1: File Name Error !"}, {}},
        {"no loader for the board", [&] { form->PCB_Model->SetItemIndex(2); },
         {"Update Warning No.2: ISP Code Check Error !"}, {}},
        {"image file missing", [&] { form->Edit1->setText(dir.filePath("none.bin")); },
         {dir.filePath("none.bin") + ": open file error"}, {}},
        {"device address is no number", [&] { form->Device_ID->setText("abc"); },
         {caption + ": 'abc' is not a valid integer value"}, {}, false},
        {"full loader block unanswered",
         [&] { dev.AddFault({LoaderFault::Silent, LoaderCommand::IspBlock, -1, 0, 0}); },
         {"Update Warning No.3: ISP Code Program Error !"}, Join({{"enter"}, Repeat("block 2#0 512", 3)})},
        {"last loader block unanswered, sent again as a last block",
         [&] {
             form->PCB_Model->SetItemIndex(1);
             dev.AddFault({LoaderFault::Silent, LoaderCommand::IspBlock, -1, 0, 0});
         },
         {"Update Warning No.4: ISP Code Program Error !"}, Join({{"enter"}, Repeat("block 2#0 100", 3)})},
        {"loader length refused: the refusal and the last attempt",
         [&] {
             form->PCB_Model->SetItemIndex(1);
             dev.AddFault({LoaderFault::Status, LoaderCommand::IspLength, -1, 0, 1, 1});
         },
         {"Update Warning No.5: ISP Code Program Len Error !", "Update Warning No.5: ISP Code Program Len Error !"},
         {"enter", "block 2#0 100", "length 2=100"}},
        {"IspMode unanswered",
         [&] {
             form->PCB_Model->SetItemIndex(1);
             dev.AddFault({LoaderFault::Silent, LoaderCommand::IspMode, -1, 0, 0});
         },
         {"Update Warning No.6: ISP Mode Error !"},
         Join({{"enter", "block 2#0 100", "length 2=100"}, Repeat("mode", 3)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->Edit2->clear();
        form->Edit1->setText(image);
        form->PCB_Model->SetItemIndex(0);
        form->Device_ID->setText("1");
        dev.ClearFaults();
        dev.ClearRecords();
        c.setup();
        boxes.Clear();
        const uint8_t lastSequence = form->UpdateLink.loader.sequence;

        ASSERT_EQ(form->ArmLoaderSerial(), c.armed);
        ASSERT_TRUE(WaitForRunEnd(20000));
        EXPECT_EQ(boxes.Lines(), c.boxes);
        const auto frames = dev.Frames();
        EXPECT_EQ(Describe(frames), c.frames);
        // The sequence byte runs on from the previous run.
        ExpectConsecutiveSequence(frames, static_cast<uint8_t>(lastSequence + 1));
        ExpectReleasedWithoutHandOver();
    }
}

// The image's length goes unanswered three times: the warning, and yet the end state
// hands the image to the command upload, which the device's boot loader takes.
TEST_F(LoaderRuns, SerialImageLengthUnansweredWarnsAndStillHandsOver) {
    const ShortPauses quick;
    sim::BootLoaderDevice dev;
    auto upload = TakeUploads(dev);
    SerialOn(dev.StartPty());
    WriteFile("ISP_LOADER0.Dat", RandomBytes(700, 20));
    const Bytes image = RandomBytes(1100, 21);
    form->Edit1->setText(WriteFile("fw.bin", image));
    boxes.answerYes = true;  // the image has no mark block: go on without
    // No loader answers the first IspEnter; the boot loader takes the image blocks
    // but never confirms the image's length.
    dev.AddFault({LoaderFault::Silent, LoaderCommand::IspEnter, -1, 0, 1});
    dev.AddFault({LoaderFault::Silent, LoaderCommand::IspLength, sim::kBootLoaderTargetImage, 0, 0});

    ASSERT_TRUE(form->ArmLoaderSerial());
    ASSERT_TRUE(WaitForRunEnd(40000));

    ASSERT_EQ(boxes.Lines(), (QStringList{"Update Warning No.10: ISP Program Len Error !",
                                          "WRONG: Can't find file mark !!! To continue ISP?"}));
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Warning);
    const auto frames = LoaderFrames(dev.Frames());
    EXPECT_EQ(Describe(frames), Join({Repeat("enter", 2), {"block 1#0 512", "block 1#1 512", "block 1#2 76"},
                                      Repeat("length 1=1100", 3)}));
    EXPECT_EQ(dev.Received(1), image);

    const sim::UploadRecord r = upload->Current();
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.image, image);
    EXPECT_TRUE(r.problems.empty());
    EXPECT_EQ(form->StatusText(), "ROM Updata OK.");
    EXPECT_TRUE(form->link.serialOpen);
    EXPECT_EQ(form->Button9->text(), "Disconnect");
    ExpectEngineIdle();
}

// On the serial port the families whose loader wants the firmware code get the long
// IspEnter, a WideFrame with the code block, on every board but the NarrowFrame one.
TEST_F(LoaderRuns, SerialIspEnterCarriesTheFirmwareCodeOnWideFrameBoards) {
    const ShortPauses quick;
    sim::BootLoaderDevice dev;
    SerialOn(dev.StartPty());
    for (int board = 0; board < 6; ++board) WriteFile(QString("ISP_LOADER%1.Dat").arg(board), RandomBytes(100, 22));
    form->Edit1->setText(WriteFile("fw.bin", RandomBytes(1000, 23)));
    const Bytes code = {0xA1, 0xB2, 0xC3, 0xD4, 0x05, 0x16, 0x27, 0x38, 0x49, 0x5A, 0x6B, 0x7C};
    std::memcpy(form->FirmwareCodeBlock, code.data(), code.size());
    constexpr int kS = 1, kMtzBwl = 3;

    struct Case {
        int type, model, board;
        bool longForm, wide;
    };
    const Case cases[] = {
        {kMtzBwl, 23, 0, true, true}, {kS, 30, 1, true, true},      {kS, 31, 2, true, true},
        {kS, 38, 4, true, true},      {kMtzBwl, 23, 3, false, false}, {kMtzBwl, 11, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << ", board " << c.board);
        form->rgTypeSelect->SetItemIndex(c.type);
        form->rgModelSelect->SetItemIndex(c.model);
        form->PCB_Model->SetItemIndex(c.board);
        dev.ClearFaults();
        dev.ClearRecords();
        // The loader refuses its length: the run stops soon after the IspEnter.
        dev.AddFault({LoaderFault::Status, LoaderCommand::IspLength, -1, 0, 1, 1});
        boxes.Clear();
        const uint8_t sequence = static_cast<uint8_t>(form->UpdateLink.loader.sequence + 1);

        ASSERT_TRUE(form->ArmLoaderSerial());
        ASSERT_TRUE(WaitForRunEnd(20000));

        // The command byte, then 05 and the code block, or the plain 03.
        Bytes body = {0x03, static_cast<uint8_t>(c.longForm ? 0x05 : 0x03)};
        if (c.longForm) body.insert(body.end(), code.begin(), code.end());
        const auto length = static_cast<uint8_t>(body.size());
        Bytes expected;
        if (c.wide) expected = {0x19, sequence, 0x01, 0x00, 0x00, 0x00, 0x14, static_cast<uint8_t>(~length), length};
        else expected = {0x24, sequence, 0x01, 0x00, 0x14, static_cast<uint8_t>(~length), length};
        expected.insert(expected.end(), body.begin(), body.end());
        if (!c.wide) expected.push_back(0x03);
        const uint16_t crc = sim::Crc16Arc(expected.data(), expected.size());
        expected.push_back(static_cast<uint8_t>(crc));
        expected.push_back(static_cast<uint8_t>(crc >> 8));
        if (c.wide) expected.push_back(0x03);
        EXPECT_EQ(expected.size(), c.longForm ? 26u : c.wide ? 14u : 12u);

        const auto frames = dev.Frames();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].bytes, expected);
        EXPECT_EQ(Describe(frames), (std::vector<std::string>{c.longForm ? "enter long" : "enter", "block 2#0 100",
                                                              "length 2=100"}));
        EXPECT_EQ(boxes.Lines(), (QStringList{"Update Warning No.5: ISP Code Program Len Error !",
                                              "Update Warning No.5: ISP Code Program Len Error !"}));
        ExpectReleasedWithoutHandOver();
    }
}

TEST_F(LoaderRuns, SerialPortThatDoesNotOpenEndsInTheEndStateThroughTheDirectStage) {
    // Every check finds nothing: no resend of the first IspEnter, two of the direct
    // stage's, then the end state, whose link cannot open the port either. Each
    // failed open says why, as a failed connect does.
    const QString missing = dir.filePath("no-such-tty");
    SerialOn(missing.toStdString(), 5);
    WriteFile("ISP_LOADER0.Dat", RandomBytes(100, 8));
    form->Edit1->setText(WriteFile("fw.bin", RandomBytes(1000, 9)));
    QStringList reasons;
    QObject::connect(form.get(), &TForm1::ConnectFailed,
                     [&](const QString& target, const QString& reason) { reasons << target + ": " + reason; });
    const QString why = missing + ": No such file or directory";
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(form->ArmLoaderSerial());
    ASSERT_TRUE(form->Loader);
    EXPECT_FALSE(form->Loader->LineOpenAtStart());
    EXPECT_EQ(form->StatusText(), why);
    EXPECT_EQ(reasons, QStringList{why});
    ASSERT_TRUE(WaitForRunEnd(30000));
    EXPECT_GE(t.elapsed(), 1300 + 2 * 5300 - 600);
    EXPECT_EQ(boxes.Lines(), QStringList{"Error: Can't connect !!!!!"});
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
    EXPECT_EQ(reasons, (QStringList{why, why}));
    ExpectReleasedWithoutHandOver();
}

// The serial component takes over the port the link used, also under a COM name
// beyond the box's items: the device on COM30 gets the run, the one on COM1 nothing.
TEST_F(LoaderRuns, SerialRunGoesToThePortTheLinkUsesWhateverItsNumber) {
    const ShortPauses quick;
    sim::BootLoaderDevice dev, other;
    setenv("ZENTRUP_COM30", dev.StartPty().c_str(), 1);
    setenv("ZENTRUP_COM1", other.StartPty().c_str(), 1);
    form->RadioGroup1->SetItemIndex(0);
    SelectLoaderFamily();
    form->ComboBox2->setCurrentIndex(0);
    form->ComboBox2->setEditText("com30");
    WriteFile("ISP_LOADER0.Dat", RandomBytes(100, 24));
    form->Edit1->setText(WriteFile("fw.bin", RandomBytes(1000, 25)));
    // The loader refuses its length: the run stops soon after its one block.
    dev.AddFault({LoaderFault::Status, LoaderCommand::IspLength, -1, 0, 1, 1});
    ASSERT_EQ(form->ConnectLink(), 1);

    ASSERT_TRUE(form->ArmLoaderSerial());
    EXPECT_EQ(form->Label14->text(), "Com30");
    ASSERT_TRUE(form->Loader);
    EXPECT_TRUE(form->Loader->LineOpenAtStart());
    ASSERT_TRUE(WaitForRunEnd(20000));

    EXPECT_EQ(Describe(LoaderFrames(dev.Frames())), (std::vector<std::string>{"enter", "block 2#0 100", "length 2=100"}));
    EXPECT_TRUE(other.Frames().empty());
    ExpectReleasedWithoutHandOver();
}

// Closing the window while the loader goes out: once confirmed, the run ends at
// once, without waiting out the device's time, and before its next frame; nothing
// is handed over.
TEST_F(LoaderRuns, ClosingTheWindowEndsTheRunBeforeItsNextFrame) {
    sim::BootLoaderDevice dev;
    SerialOn(dev.StartPty());
    WriteFile("ISP_LOADER0.Dat", RandomBytes(5000, 30));
    form->Edit1->setText(WriteFile("fw.bin", RandomBytes(1000, 31)));
    // The second block goes unanswered: the run waits the device's full time for it.
    dev.AddFault({LoaderFault::Silent, LoaderCommand::IspBlock, -1, 1, 1});
    ASSERT_TRUE(form->ArmLoaderSerial());
    ASSERT_TRUE(dev.WaitForCommand(LoaderCommand::IspBlock, 2, 20000));
    boxes.answerYes = true;
    QElapsedTimer t;
    t.start();
    form->close();
    EXPECT_LT(t.elapsed(), 2 * 300);
    ASSERT_TRUE(WaitForRunEnd(10000));
    const size_t sent = dev.Frames().size();
    EXPECT_FALSE(dev.WaitForFrames(sent + 1, 1500));
    EXPECT_EQ(boxes.shown.size(), 1u) << boxes.Lines().join('\n').toStdString();  // the question only
    EXPECT_FALSE(form->link.serialOpen);
    EXPECT_FALSE(form->LoaderRunning());
    interruption::Clear();
}

// ---- TCP/IP run ----------------------------------------------------------------------

TEST_F(LoaderRuns, TcpLoaderStageHandsOverToTheNetworkUpdateForANewLoader) {
    sim::BootLoaderDevice dev;
    const uint16_t port = dev.StartTcp();
    sim::UdpUpdater updater;
    form->UdpDevicePort = updater.Start(0);
    updater.SetConfirmationCode(settings::UpdateConfirmationCode().toStdString());
    form->NMUDP1->LocalPort = 0;
    TcpOn(port);
    form->rgModelSelect->SetItemIndex(23);  // its loader wants the firmware code block
    const Bytes code = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
    std::memcpy(form->FirmwareCodeBlock, code.data(), code.size());
    form->PCB_Model->SetItemIndex(3);  // NarrowFrame on a serial line, but TCP/IP always speaks WideFrame
    const Bytes loader = RandomBytes(600, 10);
    WriteFile("ISP_LOADER3.Dat", loader, 2020);
    const Bytes image = RandomBytes(2048, 11);
    const QString imagePath = WriteFile("fw.bin", image);
    form->Edit1->setText(imagePath);
    // Every answer comes in two pieces, well within the tenth of the response time
    // the engine waits after each piece; the first IspEnter's has bit 7 set.
    form->CSpinEdit3->SetValue(1000);
    dev.SetDelivery({0, {5}, 10});
    dev.AddFault({LoaderFault::Status, LoaderCommand::IspEnter, -1, 0, 1, 0x80});
    boxes.answerYes = true;  // the image has no mark block: go on without

    ASSERT_TRUE(form->ArmLoaderTcp());
    ASSERT_TRUE(form->Loader);
    EXPECT_EQ(form->Loader->Kind(), LoaderLineKind::Tcp);
    ASSERT_TRUE(WaitForRunEnd(60000));

    const auto frames = dev.Frames();
    EXPECT_EQ(Describe(frames),
              (std::vector<std::string>{"enter long", "block 2#0 512", "block 2#1 88", "length 2=600", "mode"}));
    ExpectAllWide(frames, true);
    ASSERT_FALSE(frames.empty());
    ExpectConsecutiveSequence(frames, frames[0].request.packet);
    EXPECT_EQ(frames[0].bytes.size(), 26u);
    EXPECT_EQ(dev.LastCodeBlock(), code);
    EXPECT_EQ(dev.Received(2), loader);
    EXPECT_TRUE(dev.WaitForClient(false, 2000));  // released after IspMode

    EXPECT_TRUE(updater.Completed());
    EXPECT_EQ(updater.Image(), image);
    EXPECT_TRUE(boxes.Lines().contains(imagePath + ": ROM Updata OK")) << boxes.Lines().join('\n').toStdString();
    for (const QString& line : boxes.Lines()) EXPECT_FALSE(line.contains("TCP/IP")) << line.toStdString();
    EXPECT_FALSE(form->link.tcpOpen);
    ExpectEngineIdle();
}

TEST_F(LoaderRuns, TcpLoaderStageHandsOverToTheCommandUploadForAnOlderLoader) {
    sim::BootLoaderDevice dev;
    auto upload = TakeUploads(dev);
    const uint16_t port = dev.StartTcp();
    TcpOn(port);
    // On "19200" the command upload keeps the TCP link instead of the serial port.
    form->ComboBox4->setCurrentIndex(4);
    form->CSpinEdit3->SetValue(500);
    const Bytes loader = RandomBytes(600, 12);
    WriteFile("ISP_LOADER0.Dat", loader, 2015);
    const Bytes image = RandomBytes(1500, 13);
    form->Edit1->setText(WriteFile("fw.bin", image));
    boxes.answerYes = true;  // the image has no mark block: go on without
    // Answers come 200 ms after each frame; the first one to block 0 brings 14 bytes
    // too many, which is no answer.
    dev.SetDelivery({200, {}, 0});
    dev.AddFault({LoaderFault::ExtraBytes, LoaderCommand::IspBlock, -1, 0, 1, 0, 14});

    ASSERT_TRUE(form->ArmLoaderTcp());
    ASSERT_TRUE(WaitForRunEnd(60000));
    EXPECT_EQ(boxes.Lines(), QStringList{"WRONG: Can't find file mark !!! To continue ISP?"});

    const auto frames = LoaderFrames(dev.Frames());
    ASSERT_EQ(Describe(frames), (std::vector<std::string>{"enter", "block 2#0 512", "block 2#0 512", "block 2#1 88",
                                                          "length 2=600", "mode"}));
    auto gap = [&](size_t i) { return frames[i + 1].msSinceStart - frames[i].msSinceStart; };
    // An answer is checked a tenth of the response time after it arrived, long before
    // the wait given (R + 1000, R + 2000): 200 + 50 ms and the events processed.
    for (size_t i : {size_t(0), size_t(2), size_t(3), size_t(4)}) {
        EXPECT_GE(gap(i), 200u) << i;
        EXPECT_LT(gap(i), 1100u) << i;
    }
    // The spoilt answer is no answer: the block goes again R later.
    EXPECT_GE(gap(1), 200u + 500u);
    EXPECT_LT(gap(1), 2000u);
    EXPECT_EQ(dev.Received(2), loader);

    // The end state reconnects the link over TCP to the device, and the command
    // upload takes the image there.
    EXPECT_TRUE(upload->Current().ended);
    EXPECT_EQ(upload->Current().image, image);
    EXPECT_EQ(form->StatusText(), "ROM Updata OK.");
    EXPECT_TRUE(form->link.tcpOpen);
    EXPECT_EQ(form->link.linkMode, LinkTcp);
    EXPECT_STREQ(form->link.ipAddress, "127.0.0.1");
    EXPECT_EQ(form->link.tcpPort, port);
    EXPECT_EQ(form->Button9->text(), "Disconnect");
    EXPECT_TRUE(WaitUntil([&] { return dev.ConnectionsAccepted() == 2; }, 5000));
    EXPECT_FALSE(form->LoaderRunning());
    EXPECT_FALSE(form->Timer3->isActive());
    EXPECT_TRUE(form->DKV_XS_L_K->isEnabled());
    EXPECT_EQ(boxes.stepsUnderBox, 0);
}

TEST_F(LoaderRuns, TcpFailuresEndInTheEndState) {
    const Bytes loader = RandomBytes(600, 14);
    WriteFile("ISP_LOADER0.Dat", loader, 2015);
    const Bytes image = RandomBytes(1000, 15);
    const QString imagePath = WriteFile("fw.bin", image);
    const QString caption = QString::fromUtf8(kMainCaption);
    // The hand-over's command upload asks about the image without a mark; declined,
    // it leaves the link as the end state opened it.
    const QString noMark = "WRONG: Can't find file mark !!! To continue ISP?";

    struct Case {
        const char* name;
        std::function<void(sim::BootLoaderDevice&)> setup;
        QStringList boxes;
        std::vector<std::string> frames;
        bool handedOver;
    };
    const Case cases[] = {
        {"device information names no file", [&](auto&) { form->Edit2->setText("*.BIN"); },
         {"Update TCP/IP Error No.3: File Name Error !"}, {}, false},
        {"no loader for the board", [&](auto&) { form->PCB_Model->SetItemIndex(4); },
         {"Update TCP/IP Error No.4: ISP Code Check Error !"}, {}, false},
        {"a 13-byte answer to IspEnter is no answer on TCP/IP",
         [&](auto& d) { d.AddFault({LoaderFault::NarrowAnswer, LoaderCommand::IspEnter, -1, 0, 0}); }, {noMark},
         {"enter"}, true},
        {"loader length refused: the refusal and the last attempt",
         [&](auto& d) { d.AddFault({LoaderFault::Status, LoaderCommand::IspLength, -1, 0, 1, 2}); },
         {"Update Warning No.5: ISP Code Program Len Error !", "TCP/IP Error No.7: ISP Code Program Len Error !",
          noMark},
         {"enter", "block 2#0 512", "block 2#1 88", "length 2=600"}, true},
        {"full loader block unanswered", [&](auto& d) { d.AddFault({LoaderFault::Silent, LoaderCommand::IspBlock, -1, 0, 0}); },
         {"TCP/IP Error No.5: ISP Code Program Error !", noMark}, Join({{"enter"}, Repeat("block 2#0 512", 3)}),
         true},
        {"connection dropped during the loader stage",
         [&](auto& d) { d.AddFault({LoaderFault::Drop, LoaderCommand::IspBlock, -1, 0, 1}); },
         {"TCP/IP Error No.14: Disconnect !", noMark}, {"enter", "block 2#0 512"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::BootLoaderDevice dev;
        const uint16_t port = dev.StartTcp();
        TcpOn(port);
        form->Edit2->clear();
        form->Edit1->setText(imagePath);
        form->PCB_Model->SetItemIndex(0);
        form->link.Close();
        form->Button9->setText("Connect");
        c.setup(dev);
        boxes.Clear();

        ASSERT_TRUE(form->ArmLoaderTcp());
        ASSERT_TRUE(WaitForRunEnd(30000));
        EXPECT_EQ(boxes.Lines(), c.boxes);
        EXPECT_EQ(Describe(dev.Frames()), c.frames);
        EXPECT_EQ(form->link.tcpOpen != 0, c.handedOver);
        if (c.handedOver) {
            EXPECT_EQ(form->Button9->text(), "Disconnect");
            EXPECT_TRUE(WaitUntil([&] { return dev.ConnectionsAccepted() == 2; }, 5000));
        } else {
            EXPECT_EQ(form->Button9->text(), "Connect");
            EXPECT_EQ(dev.ConnectionsAccepted(), 1u);
        }
        if (c.frames == std::vector<std::string>{"enter"}) {
            // Without a loader stage the gauge shows the loader's share.
            EXPECT_EQ(form->CGauge2->Progress(), 600 * 100 / 1600);
        }
        EXPECT_FALSE(form->LoaderRunning());
        EXPECT_FALSE(form->Timer3->isActive());
        EXPECT_TRUE(form->DKV_XS_L_K->isEnabled());
        EXPECT_EQ(boxes.stepsUnderBox, 0);
        form->link.Close();
    }
}

TEST_F(LoaderRuns, TcpConnectionRefusedOnlyReleases) {
    uint16_t port = 0;
    {
        sim::TcpListener closed = sim::ListenOnLoopback(0);
        port = closed.port;
    }
    TcpOn(port);
    WriteFile("ISP_LOADER0.Dat", RandomBytes(100, 16));
    form->Edit1->setText(WriteFile("fw.bin", RandomBytes(1000, 17)));
    ASSERT_TRUE(form->ArmLoaderTcp());
    ASSERT_TRUE(WaitForRunEnd(10000));
    // The socket component reports the error itself, under the program's name.
    ASSERT_EQ(boxes.shown.size(), 1u) << boxes.Lines().join('\n').toStdString();
    EXPECT_EQ(boxes.shown[0].caption, QString::fromUtf8(kMainCaption));
    EXPECT_TRUE(boxes.shown[0].text.startsWith("Socket error: ")) << boxes.shown[0].text.toStdString();
    EXPECT_FALSE(form->LastLoaderOutcome.loaderOpened);
    ExpectReleasedWithoutHandOver();
}

TEST_F(LoaderRuns, TcpArmingRefusesAnEmptyPort) {
    TcpOn(4660);
    form->PORT->SetText("");
    boxes.Clear();
    EXPECT_FALSE(form->ArmLoaderTcp());
    EXPECT_EQ(boxes.Lines(), QStringList{"TCP/IP Error No.1: IP Or Port Number Is Space !"});
    EXPECT_FALSE(form->LoaderRunning());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_FALSE(form->Timer3->isActive());
    EXPECT_TRUE(form->DKV_XS_L_K->isEnabled());
}

}  // namespace
