// The loader-based update as an engine operation, without a window: whole runs over
// a pseudo-terminal and over loopback TCP against the simulated boot-loader device,
// with a host that records every box, status text and progress value.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "isp/CommandUpload.h"
#include "isp/LoaderFiles.h"
#include "isp/LoaderSerialLine.h"
#include "isp/LoaderTcpLine.h"
#include "isp/LoaderUpdate.h"
#include "link/COM_Class.h"
#include "platform/Pause.h"
#include "route/Route.h"
#include "sim/BootLoaderDevice.h"
#include "sim/Simulator.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/LoaderFrameText.h"
#include "support/Loopback.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::LoaderCommand;
using sim::LoaderFault;

// Stands in for the window: a box is recorded and answered with Ok at once, so a run never waits
// for a user. The records have no lock; a test reads them only after the run has returned or its
// thread has been joined.
class RecordingHost : public op::Host {
public:
    QStringList boxes;  // "caption: text"
    std::vector<int> progress;
    QStringList statuses;
    // Asks for the stop once the device has taken so many frames (0: never).
    const sim::BootLoaderDevice* device = nullptr;
    size_t stopAfterFrames = 0;

    MsgResult Box(const QString& text, const QString& caption, MsgIcon, MsgButtons) override {
        boxes << caption + ": " + text;
        return MsgResult::Ok;
    }
    void Status(const QString& text) override { statuses << text; }
    void Progress(int percent) override { progress.push_back(percent); }
    // Counts frames the device has received instead of measuring time, so the stop falls at the
    // same point in each run. The device is not owned and must outlive the run; without one, no
    // stop is requested.
    bool StopRequested() const override {
        return stopAfterFrames > 0 && device && device->Frames().size() >= stopAfterFrames;
    }
};

// Gives each test its own folder, request, link state and host. Tests change the request fields
// they care about and leave the rest as SetUp made them; a test that sets no board variant needs
// the loader file of board 0.
class LoaderUpdate : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        request.programDirectory = dir.path() + '/';
        // Searching the temporary folder alone keeps a loader installed on the test machine from
        // being found.
        request.loaderFolders = {request.programDirectory};
        request.responseMs = 300;
        request.socketErrorCaption = "Tool";
        // The image comes as bytes: its path names no file, so nothing can reopen it.
        request.imagePath = dir.filePath("gone.bin");
        // The device's own pauses (its restart into the loader) are shortened; the
        // time it is given to answer stays real.
        SetPauseScale(0.01);
    }
    // The pause scale is not part of the fixture and would otherwise stay shortened for tests that
    // run later in the same process.
    void TearDown() override { SetPauseScale(1.0); }
    // Stores the loader under the name the engine looks up for that board, so the number must
    // match request.boardVariant for the file to be found.
    void WriteLoader(int board, const Bytes& bytes) {
        WriteBytesFile(dir.filePath(LoaderFileName(board)), bytes);
    }

    QTemporaryDir dir;
    LoaderUpdateRequest request;
    // Carries the frame sequence number and the loader's path from one run to the next.
    LoaderLinkState state;
    RecordingHost host;
};

TEST_F(LoaderUpdate, SerialLoaderStageSendsTheLoaderAndRetriesABlock) {
    sim::BootLoaderDevice dev;
    LoaderSerialLine line(nullptr);
    ASSERT_TRUE(line.Open(dev.StartPty()));
    const Bytes loader = RandomBytes(1100, 1);
    WriteLoader(3, loader);
    request.boardVariant = 3;
    request.wideFrames = false;  // the board that speaks NarrowFrame
    request.image = RandomBytes(3000, 2);
    state.sequence = 253;  // runs on from earlier runs, through 255
    dev.AddFault({LoaderFault::Status, LoaderCommand::IspEnter, -1, 0, 1, 0x80});  // a running loader's bit 7
    // Names target 2, block 1, two times. The block is thus sent three times, and the third
    // attempt is answered.
    dev.AddFault({LoaderFault::Silent, LoaderCommand::IspBlock, 2, 1, 2});

    const LoaderOutcome outcome = RunLoaderUpdate(line, request, state, host);

    EXPECT_EQ(outcome.end, LoaderOutcome::End::HandOver);
    EXPECT_TRUE(outcome.loaderOpened);
    EXPECT_EQ(outcome.loaderPath, dir.filePath("ISP_LOADER3.Dat"));
    EXPECT_EQ(state.loaderPath, outcome.loaderPath);
    EXPECT_TRUE(host.boxes.isEmpty()) << host.boxes.join('\n').toStdString();
    const auto frames = dev.Frames();
    // 1100 loader bytes make two full blocks and one of 76. Target 2 receives the loader; the
    // image is not sent in this stage, which ends with IspMode and a hand-over.
    EXPECT_EQ(Describe(frames), (std::vector<std::string>{"enter", "block 2#0 512", "block 2#1 512", "block 2#1 512",
                                                          "block 2#1 512", "block 2#2 76", "length 2=1100", "mode"}));
    // The number is raised before each send, repeats included, so eight frames after 253 carry
    // 254, 255, 0 and on to 5. The 8-bit counter wraps by itself, and the state must end at the
    // last number used, 5.
    uint8_t sequence = 254;
    for (const auto& f : frames) {
        EXPECT_EQ(f.request.kind, sim::FrameKind::Narrow);
        EXPECT_EQ(f.request.packet, sequence++);
    }
    EXPECT_EQ(state.sequence, static_cast<uint8_t>(sequence - 1));
    EXPECT_EQ(dev.Received(2), loader);
    // Only full loader blocks move the gauge: of 4100 bytes.
    EXPECT_EQ(host.progress, (std::vector<int>{0, 512 * 100 / 4100, 1024 * 100 / 4100}));
}

TEST_F(LoaderUpdate, SerialDirectStageProgramsTheImageFromItsBytes) {
    sim::BootLoaderDevice dev;
    LoaderSerialLine line(nullptr);
    ASSERT_TRUE(line.Open(dev.StartPty()));
    // The device and the request must agree on the address, or the device would not take the
    // frames as its own.
    dev.SetAddress(44);
    request.address = 44;
    WriteLoader(0, RandomBytes(700, 3));
    const Bytes image = RandomBytes(1100, 4);
    request.image = image;
    // The first IspEnter goes unanswered. The run then enters once more and writes the image
    // itself to target 1; the loader file exists but none of it is sent, and no IspMode follows.
    dev.AddFault({LoaderFault::Silent, LoaderCommand::IspEnter, -1, 0, 1});
    // A count of 0 sets no limit on how often the fault applies. The narrow answer to block 0 is
    // accepted on a serial line, as the list below shows: block 0 is not repeated.
    dev.AddFault({LoaderFault::NarrowAnswer, LoaderCommand::IspBlock, 1, 0, 0});

    const LoaderOutcome outcome = RunLoaderUpdate(line, request, state, host);

    EXPECT_EQ(outcome.end, LoaderOutcome::End::HandOver);
    EXPECT_EQ(host.boxes, QStringList{"OK: Update Complete !"});
    EXPECT_EQ(Describe(dev.Frames()), (std::vector<std::string>{"enter", "enter", "block 1#0 512", "block 1#1 512",
                                                                "block 1#2 76", "length 1=1100"}));
    // Comparing the device's memory with the image proves the content, where the frame list shows
    // only block numbers and sizes.
    EXPECT_EQ(dev.Received(1), image);
    EXPECT_EQ(host.progress.back(), 100);
}

TEST_F(LoaderUpdate, SerialStopsAndTheirBoxes) {
    sim::BootLoaderDevice dev;
    LoaderSerialLine line(nullptr);
    ASSERT_TRUE(line.Open(dev.StartPty()));
    WriteLoader(0, RandomBytes(100, 5));
    request.image = RandomBytes(1000, 6);
    struct Case {
        const char* name;
        std::function<void()> setup;
        QStringList boxes;
        std::vector<std::string> frames;
    };
    // The first three rows stop before a single frame is sent. The last gets as far as the
    // loader's length; its refusal is not retried and puts up the same box twice, once the block
    // has already been written.
    const Case cases[] = {
        {"device information names no file", [&] { request.fileNameError = true; },
         {"Update Warning No.1: File Name Error !"}, {}},
        {"no loader for the board", [&] { request.boardVariant = 2; }, {"Update Warning No.2: ISP Code Check Error !"}, {}},
        {"no image", [&] { request.image.reset(); }, {request.imagePath + ": open file error"}, {}},
        {"loader length refused",
         [&] { dev.AddFault({LoaderFault::Status, LoaderCommand::IspLength, -1, 0, 1, 1}); },
         {"Update Warning No.5: ISP Code Program Len Error !", "Update Warning No.5: ISP Code Program Len Error !"},
         {"enter", "block 2#0 100", "length 2=100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved before setup changes the request and put back after the checks, so one row's
        // missing image or board number does not reach the next.
        LoaderUpdateRequest saved = request;
        // Must come before setup, which may add a fault. The device and its line are shared by all
        // rows, so old faults and recorded frames would otherwise count against the next one.
        dev.ClearFaults();
        dev.ClearRecords();
        host.boxes.clear();
        c.setup();
        EXPECT_EQ(RunLoaderUpdate(line, request, state, host).end, LoaderOutcome::End::Stopped);
        EXPECT_EQ(host.boxes, c.boxes);
        EXPECT_EQ(Describe(dev.Frames()), c.frames);
        request = saved;
    }
}

TEST_F(LoaderUpdate, AStopEndsTheRunBeforeItsNextSend) {
    sim::BootLoaderDevice dev;
    LoaderSerialLine line(nullptr);
    ASSERT_TRUE(line.Open(dev.StartPty()));
    WriteLoader(0, RandomBytes(2000, 7));
    request.image = RandomBytes(1000, 8);
    host.device = &dev;
    // IspEnter and the first block make two frames. The 2000-byte loader has three more blocks to
    // go, so a missed stop would show up as extra frames; a stop that was asked for puts up no
    // box.
    host.stopAfterFrames = 2;

    EXPECT_EQ(RunLoaderUpdate(line, request, state, host).end, LoaderOutcome::End::Stopped);
    EXPECT_EQ(Describe(dev.Frames()), (std::vector<std::string>{"enter", "block 2#0 512"}));
    EXPECT_TRUE(host.boxes.isEmpty());
}

TEST_F(LoaderUpdate, TcpLoaderStageWithTheFirmwareCodeInPieces) {
    sim::BootLoaderDevice dev;
    LoaderTcpLine line("127.0.0.1", dev.StartTcp(), nullptr);
    const Bytes loader = RandomBytes(600, 9);
    WriteLoader(3, loader);
    request.boardVariant = 3;
    request.wideFrames = false;  // TCP/IP speaks WideFrame whatever the board
    request.responseMs = 1000;
    const std::array<uint8_t, 12> code = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
    // With a firmware code present IspEnter takes its long form, and the device must get back the
    // same twelve bytes in the same order.
    request.firmwareCode = code;
    request.image = RandomBytes(2048, 10);
    // Every answer comes in two pieces; the first IspEnter's has bit 7 set.
    dev.SetDelivery({0, {5}, 10});
    // Bit 7 alone is no refusal for the first IspEnter, so the run has to go on to the loader
    // blocks.
    dev.AddFault({LoaderFault::Status, LoaderCommand::IspEnter, -1, 0, 1, 0x80});

    const LoaderOutcome outcome = RunLoaderUpdate(line, request, state, host);

    EXPECT_EQ(outcome.end, LoaderOutcome::End::HandOver);
    EXPECT_TRUE(host.boxes.isEmpty()) << host.boxes.join('\n').toStdString();
    const auto frames = dev.Frames();
    EXPECT_EQ(Describe(frames),
              (std::vector<std::string>{"enter long", "block 2#0 512", "block 2#1 88", "length 2=600", "mode"}));
    // Checked on each frame, because the request asked for narrow frames and a single command that
    // followed it would be wrong on this line.
    for (const auto& f : frames) EXPECT_EQ(f.request.kind, sim::FrameKind::Wide);
    EXPECT_EQ(dev.LastCodeBlock(), Bytes(code.begin(), code.end()));
    EXPECT_EQ(dev.Received(2), loader);
    EXPECT_TRUE(dev.WaitForClient(false, 2000));  // let go after IspMode
}

TEST_F(LoaderUpdate, TcpFailuresEndInTheEndState) {
    WriteLoader(0, RandomBytes(600, 11));
    request.image = RandomBytes(1000, 12);
    struct Case {
        const char* name;
        std::function<void(sim::BootLoaderDevice&)> setup;
        QStringList boxes;
        std::vector<std::string> frames;
        LoaderOutcome::End end;
    };
    // A failure after the connection was made still ends in HandOver, while a loader that cannot
    // be found sends no frame and ends in ReleaseOnly. An unanswered full block is sent three
    // times in all; a dropped connection is noticed without a repeat.
    const Case cases[] = {
        {"a 13-byte answer is no answer on TCP/IP",
         [](auto& d) { d.AddFault({LoaderFault::NarrowAnswer, LoaderCommand::IspEnter, -1, 0, 0}); }, {}, {"enter"},
         LoaderOutcome::End::HandOver},
        {"loader length refused",
         [](auto& d) { d.AddFault({LoaderFault::Status, LoaderCommand::IspLength, -1, 0, 1, 2}); },
         {"Update Warning No.5: ISP Code Program Len Error !", "TCP/IP Error No.7: ISP Code Program Len Error !"},
         {"enter", "block 2#0 512", "block 2#1 88", "length 2=600"}, LoaderOutcome::End::HandOver},
        {"full block unanswered", [](auto& d) { d.AddFault({LoaderFault::Silent, LoaderCommand::IspBlock, -1, 0, 0}); },
         {"TCP/IP Error No.5: ISP Code Program Error !"},
         {"enter", "block 2#0 512", "block 2#0 512", "block 2#0 512"}, LoaderOutcome::End::HandOver},
        {"connection dropped", [](auto& d) { d.AddFault({LoaderFault::Drop, LoaderCommand::IspBlock, -1, 0, 1}); },
         {"TCP/IP Error No.14: Disconnect !"}, {"enter", "block 2#0 512"}, LoaderOutcome::End::HandOver},
        {"no loader for the board", [&](auto&) { request.boardVariant = 4; },
         {"Update TCP/IP Error No.4: ISP Code Check Error !"}, {}, LoaderOutcome::End::ReleaseOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device and line for each row, since a dropped or abandoned connection cannot serve
        // the next one.
        sim::BootLoaderDevice dev;
        LoaderTcpLine line("127.0.0.1", dev.StartTcp(), nullptr);
        // Undoes the board number 4 that a row may have set; it must stand before setup.
        request.boardVariant = 0;
        host.boxes.clear();
        c.setup(dev);
        EXPECT_EQ(RunLoaderUpdate(line, request, state, host).end, c.end);
        EXPECT_EQ(host.boxes, c.boxes);
        EXPECT_EQ(Describe(dev.Frames()), c.frames);
    }
}

TEST_F(LoaderUpdate, TcpConnectionRefusedOnlyReleases) {
    // Nothing listens on this port, so the connect itself fails. The loader file is in place, yet
    // loaderOpened stays false.
    LoaderTcpLine line("127.0.0.1", ClosedLoopbackPort(), nullptr);
    WriteLoader(0, RandomBytes(100, 13));
    request.image = RandomBytes(100, 14);
    const LoaderOutcome outcome = RunLoaderUpdate(line, request, state, host);
    EXPECT_EQ(outcome.end, LoaderOutcome::End::ReleaseOnly);
    EXPECT_FALSE(outcome.loaderOpened);
    ASSERT_EQ(host.boxes.size(), 1);
    // Only the start of the text is compared, because the rest describes the socket error and may
    // vary with the system.
    EXPECT_TRUE(host.boxes[0].startsWith("Tool: Socket error: ")) << host.boxes[0].toStdString();
}

}  // namespace

// A loader-based update and a command upload at the same time, each on its own line
// and host: the loader and the image arrive byte for byte, and neither run's boxes,
// status or progress reach the other.
TEST_F(LoaderUpdate, RunsBesideACommandUploadOnAnotherLink) {
    sim::BootLoaderDevice loaderDevice;
    LoaderTcpLine loaderLine("127.0.0.1", loaderDevice.StartTcp(), nullptr);
    const Bytes loader = RandomBytes(1500, 21);
    WriteLoader(0, loader);
    request.image = RandomBytes(2000, 22);

    // A second, separate recorder, so that a box, status or progress value from the other run
    // would be seen in the wrong list. Pause returns at once, which removes the upload's own waits
    // from the test.
    class UploadHost : public CommandUploadHost {
    public:
        MsgResult Box(const QString& text, const QString& caption, MsgIcon, MsgButtons) override {
            boxes << caption + ": " + text;
            return MsgResult::Ok;
        }
        void Status(const QString& text) override { status = text; }
        void Progress(int percent) override { progress.push_back(percent); }
        void Pause(int) override {}
        bool StopRequested() const override { return false; }
        QStringList boxes;
        QString status;
        std::vector<int> progress;
    } uploadHost;
    sim::Simulator uploadLine;
    sim::FrameDevice frameDevice;
    // Must equal the deviceId given to the upload request below.
    frameDevice.address = 7;
    auto upload = std::make_shared<sim::UploadDevice>();
    // Attach has to come before SetDevices, because the braces there copy the device. The shared
    // pointer keeps the upload record within the test's reach after that copy.
    sim::UploadDevice::Attach(frameDevice, upload);
    uploadLine.SetDevices({frameDevice});
    COM_Class link;
    ASSERT_EQ(OpenLoopbackLink(link, uploadLine.StartTcp()), 0);
    // Works on the link it is given, so the link must be open before the upload runs and must
    // outlive it.
    route::DirectRoute route(link);
    CommandUploadRequest uploadRequest;
    uploadRequest.model = 0;  // NarrowFrame commands, 64-byte blocks
    uploadRequest.deviceId = 7;
    uploadRequest.image = RandomBytes(5000, 23);
    CommandUpload commandUpload(route, uploadHost, uploadRequest);

    LoaderOutcome loaderOutcome;
    CommandUpload::Outcome uploadOutcome{};
    // Each thread writes only its own outcome and host. Those are read after both joins, which
    // makes the plain variables sufficient.
    std::thread a([&] { loaderOutcome = RunLoaderUpdate(loaderLine, request, state, host); });
    std::thread b([&] { uploadOutcome = commandUpload.Run(); });
    a.join();
    b.join();

    EXPECT_EQ(loaderOutcome.end, LoaderOutcome::End::HandOver);
    EXPECT_TRUE(host.boxes.isEmpty()) << host.boxes.join('\n').toStdString();
    EXPECT_EQ(loaderDevice.Received(2), loader);
    ASSERT_FALSE(host.progress.empty());
    // 1500 bytes hold two full blocks, and 1500 + 2000 is the total: 102400 / 3500 gives 29.
    EXPECT_EQ(host.progress.back(), 1024 * 100 / 3500);  // only full loader blocks move its gauge

    EXPECT_EQ(uploadOutcome, CommandUpload::Outcome::Succeeded);
    EXPECT_TRUE(uploadHost.boxes.isEmpty()) << uploadHost.boxes.join('\n').toStdString();
    EXPECT_EQ(uploadHost.status, "ROM Updata OK.");
    const sim::UploadRecord r = upload->Current();
    EXPECT_TRUE(r.ended);
    // Compared inside EXPECT_TRUE so that a failure prints the number of bytes that arrived and
    // not the contents of both images.
    EXPECT_TRUE(r.image == uploadRequest.image) << r.image.size() << " bytes arrived";
    ASSERT_FALSE(uploadHost.progress.empty());
    EXPECT_EQ(uploadHost.progress.back(), 100);
}
