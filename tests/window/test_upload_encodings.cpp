// The upload's steps on the wire: which carrier, command, sub-command, data and
// time-out each step takes for each command family and route, checked in the encoder
// and in the frames a simulated device, a raw serial line, a controller and a
// network control unit receive.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include "app/TForm1.h"
#include "isp/CommandUpload.h"
#include "isp/LoaderFamilies.h"
#include "isp/UploadEncoding.h"
#include "link/ResultCodes.h"
#include "route/Route.h"
#include "sim/NcuUnit.h"
#include "sim/Simulator.h"
#include "support/QtApp.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TRadioGroup.h"

namespace {
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Joins the parts in the order given, so an expected frame can be written as head, item and tail.
// An empty part adds no bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Byte i is seed + 3 * i, cut to eight bits: seed 0x80 gives 0x80, 0x83, 0x86. As 3 is odd, any
// 256 bytes in a row differ from each other, so a lost, doubled or shifted byte shows in a
// comparison. From byte 256 on the sequence repeats.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 3);
    return b;
}

// An information item as a mark block hands it over: tag 1, three value bytes and the
// three bytes behind the item.
const Bytes kItem = {0x01, 0x03, 'Q', 'J', 'R', 0xA1, 0xA2, 0xA3};
// Six characters without a closing zero. Where the name goes on the wire, the tests put its
// length, 6, in front of it.
const Bytes kAbBin = {'a', 'b', '.', 'b', 'i', 'n'};

// The result holds a pointer into the vector, not a copy, so the vector must live until the step
// has been sent or encoded. A temporary passed inside the same expression as Send is still alive
// during that call.
UploadStepArgs BlockArgs(uint16_t number, uint32_t offset, const Bytes& bytes) {
    UploadStepArgs a;
    a.blockNumber = number;
    a.offset = offset;
    a.bytes = bytes.data();
    a.length = static_cast<uint16_t>(bytes.size());
    return a;
}
// Sets the image length alone; the block fields keep their defaults, as a size step carries no
// block.
UploadStepArgs SizeArgs(uint32_t length) {
    UploadStepArgs a;
    a.imageLength = length;
    return a;
}

// The window with its image values set as an upload would leave them.
class UploadSteps : public testing::Test {
protected:
    // Qt needs its application object before the first widget is built, so the order of these two
    // calls matters.
    void SetUp() override {
        EnsureQtApp();
        form = std::make_unique<TForm1>();
    }

    // The device ID is passed as text because one test types an ID that is no number. Setting the
    // text already runs the window's own check of the box, which can show a message before any
    // step is sent.
    void Select(int model, const char* deviceId) {
        form->rgModelSelect->SetItemIndex(model);
        form->Device_ID->setText(deviceId);
    }
    // The item is stored in both cases, and only MarkFound changes. A start without the mark must
    // therefore send its single zero byte although item bytes are still lying in UpdateLink.
    void SetMark(bool found) {
        form->MarkFound = found ? 1 : 0;
        std::copy(kItem.begin(), kItem.end(), form->UpdateLink.infoItem);
        form->UpdateLink.infoLength = static_cast<uint8_t>(kItem.size());
    }
    // Closes the link first, because a test may call this again for each of its cases. A failed
    // open ends this helper but not the test that called it, since the assertion only returns from
    // the function it stands in.
    void OpenSerial(const std::string& path) {
        form->link.Close();
        std::strncpy(form->link.portName, path.c_str(), sizeof form->link.portName - 1);
        form->link.linkMode = LinkSerial;
        form->link.baudRate = 115200;
        ASSERT_EQ(form->link.Open(0), 0);
    }
    // One step as the window's upload sends it, by the route its boxes choose.
    int Send(UploadStep step, const UploadStepArgs& args = {}) {
        // The request is built anew from the controls on each call, so a test can change model, ID
        // or route between two steps. It is empty when a control cannot be read, such as the ID
        // "3x", and the step then ends here with BadMode.
        std::optional<CommandUploadRequest> request = form->CommandUploadRequestNow();
        if (!request) return rc::BadMode;
        CommandUploadHost host;
        const std::unique_ptr<route::Route> route = form->RouteNow();
        // The route and the host are declared before the upload that is given them, so both are
        // destroyed after it.
        CommandUpload upload(*route, host, std::move(*request));
        const Result r = upload.SendStep(step, args);
        // Every call makes a new CommandUpload, so the name would be lost with it. Keeping it in
        // the form is what lets the block and end steps of model 42 carry the name that the size
        // step settled.
        form->UploadFileName = upload.UploadName();
        return r.code;
    }

    // Members are destroyed from the last to the first: the form goes while the recording service
    // is still in place, and the service goes before the recorder it points to.
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    std::unique_ptr<TForm1> form;
};

// The request frames a simulated device received since the last look.
std::vector<sim::TranscriptEntry> Received(sim::Simulator& s) {
    // Entries are copied out before the transcript is cleared, so the caller's vector stays valid
    // while the simulator goes on recording.
    std::vector<sim::TranscriptEntry> out;
    for (const sim::TranscriptEntry& e : s.Transcript())
        if (e.dir == sim::TranscriptEntry::Received) out.push_back(e);
    // Drops the answers as well as the requests. The checks for exactly one frame per step depend
    // on this, as several cases share one simulator.
    s.ClearTranscript();
    return out;
}

sim::Request Expected(sim::FrameKind kind, uint32_t address, uint8_t command, uint8_t sub, Bytes data) {
    sim::Request r;
    r.kind = kind;
    // The comparisons are made on whole encoded frames, so the packet number counts too. It is 1
    // in each expected frame, even when a test sends many steps one after another over the same
    // simulator.
    r.packet = 1;
    r.address = address;
    r.command = command;
    r.sub = sub;
    r.data = std::move(data);
    return r;
}

// A bare pseudo-terminal: what the tool writes to the serial port can be read at the
// other end exactly as sent.
struct RawLine {
    // A value of -1 marks an end that was not opened, so the destructor closes just what openpty
    // delivered.
    int master = -1, slave = -1;
    std::string path;
    // A constructor has no result to check, so a failure leaves the path empty and the test
    // asserts on that before it opens the port.
    RawLine() {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    }
    // The slave end is held open for the whole life of the object, not just until its name is
    // known. On Linux a master whose last slave has closed reports a hang-up instead of waiting
    // for data, which would disturb reads around the tool's own open and close.
    ~RawLine() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // Reads until `count` bytes have come or the deadline has passed.
    Bytes Read(size_t count, int deadlineMs = 2000) const {
        Bytes got;
        // One deadline covers the whole read. Each pass waits only for the time that is left, so
        // bytes trickling in cannot stretch the wait.
        const auto end = Clock::now() + std::chrono::milliseconds(deadlineMs);
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{master, POLLIN, 0};
            // A time-out and an interrupted wait are handled alike: the loop goes round and the
            // deadline decides whether to stop.
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            uint8_t buf[256];
            // Takes whatever has arrived, up to 256 bytes, rather than just the missing ones. The
            // result may be longer than asked for, so surplus bytes already on the line make an
            // exact comparison fail. It is shorter when the deadline passes first.
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
};
}  // namespace

// Works out the expected family of models 0 to 42 from the lists here and from IsLoaderFamily,
// then compares it with UploadModeFor.
TEST(UploadEncoding, CommandFamilyOfEveryModel) {
    // This list is a cross-check on the fallback. If IsLoaderFamily stopped naming model 10, both
    // the expectation and the code could agree on Narrow, but 10 is not listed here and the test
    // would still fail.
    const std::vector<int> narrow = {0, 1, 2, 3, 4, 5, 6, 7, 13, 15, 16, 17, 19, 20, 24,
                                     25, 26, 27, 28, 33, 34, 36, 37, 39, 42};
    const std::vector<int> wide = {8, 9, 18, 32, 40, 41};
    for (int model = 0; model <= 42; ++model) {
        // Later lines override earlier ones, so Narrow is what remains when no other rule applies,
        // and models 22 and 14 get their raw starts whatever the rules before them say.
        int expected = upload_mode::Narrow;
        if (std::count(wide.begin(), wide.end(), model)) expected = upload_mode::Wide;
        if (IsLoaderFamily(model)) expected = upload_mode::LoaderPrepared;
        if (model == 22) expected = upload_mode::RawPairStart;
        if (model == 14) expected = upload_mode::RawFrameStart;
        if (expected == upload_mode::Narrow) {
            EXPECT_TRUE(std::count(narrow.begin(), narrow.end(), model)) << model;
        }
        EXPECT_EQ(UploadModeFor(model), expected) << "model " << model;
    }
    EXPECT_EQ(UploadRoutingOf(route::Kind::Direct), UploadRouting::Direct);
    EXPECT_EQ(UploadRoutingOf(route::Kind::Controller), UploadRouting::ControllerRelay);
    EXPECT_EQ(UploadRoutingOf(route::Kind::Unit), UploadRouting::NcuRelay);
}

// Runs the encoder alone, without form or link, over a table of step, route and model. It checks
// the amount of data; the bytes themselves are compared in the tests that follow.
TEST(UploadEncoding, CarrierSubCommandAndTimeOutOfEveryStep) {
    using C = UploadWire::Carrier;
    using R = UploadRouting;
    using S = UploadStep;
    // Steps sent through a network control unit have their time-out in seconds and zero
    // milliseconds; the other carriers have it the other way round. Both fields are compared, so a
    // value put in the wrong one is found.
    struct Case {
        const char* what;
        S step;
        R routing;
        int model;
        bool mark;
        bool mtz;
        C carrier;
        uint8_t sub;
        size_t dataSize;
        uint32_t timeoutMs;
        uint32_t timeoutSeconds;
    };
    // The sizes can be added up. A block of 64 bytes has 6 bytes for number, offset and length in
    // front, which makes 70, and a relay adds a head of 7, which makes 77. A relayed start with
    // the item is 7 + 8 + 1 = 16. The named block of model 42 is 1 + 6 for the name, 2 for the
    // number and 64 data bytes, which makes 73.
    const Case cases[] = {
        {"narrow start", S::Start, R::Direct, 0, false, false, C::Narrow, 0x65, 1, 3000, 0},
        {"narrow start with item", S::Start, R::Direct, 39, true, false, C::Narrow, 0x65, 8, 3000, 0},
        {"narrow size", S::Size, R::Direct, 0, false, false, C::Narrow, 0x66, 4, 5000, 0},
        {"narrow block", S::Block, R::Direct, 0, false, false, C::Narrow, 0x67, 70, 5000, 0},
        {"narrow end", S::End, R::Direct, 0, false, false, C::Narrow, 0x68, 1, 5000, 0},
        {"wide start", S::Start, R::Direct, 8, false, false, C::Wide, 0x65, 1, 2000, 0},
        {"wide start with item", S::Start, R::Direct, 40, true, false, C::Wide, 0x65, 8, 2000, 0},
        {"wide size", S::Size, R::Direct, 41, false, false, C::Wide, 0x66, 4, 5000, 0},
        {"wide block", S::Block, R::Direct, 9, false, false, C::Wide, 0x67, 70, 5000, 0},
        {"wide end carries no data", S::End, R::Direct, 8, false, false, C::Wide, 0x68, 0, 5000, 0},
        {"prepared by the loader: no start", S::Start, R::Direct, 10, true, false, C::Nothing, 0, 0, 0, 0},
        {"prepared by the loader: wide size", S::Size, R::Direct, 35, false, false, C::Wide, 0x66, 4, 5000, 0},
        {"prepared by the loader: wide end", S::End, R::Direct, 38, false, false, C::Wide, 0x68, 0, 5000, 0},
        {"model 22 raw start", S::Start, R::Direct, 22, false, false, C::RawSend, 0, 2, 5000, 0},
        {"model 22 raw start with item", S::Start, R::Direct, 22, true, false, C::RawSend, 0, 10, 5000, 0},
        {"model 22 narrow block", S::Block, R::Direct, 22, false, false, C::Narrow, 0x67, 70, 5000, 0},
        {"model 14 raw start", S::Start, R::Direct, 14, true, false, C::RawWrite, 0, 12, 5000, 0},
        {"model 14 narrow end", S::End, R::Direct, 14, false, false, C::Narrow, 0x68, 1, 5000, 0},
        {"model 42 start", S::Start, R::Direct, 42, false, false, C::Narrow, 0x65, 1, 3000, 0},
        {"model 42 named size", S::Size, R::Direct, 42, false, false, C::Narrow, 0x03, 15, 5000, 0},
        {"model 42 named block", S::Block, R::Direct, 42, false, false, C::Narrow, 0x04, 6 + 64 + 3, 5000, 0},
        {"model 42 named end", S::End, R::Direct, 42, false, false, C::Narrow, 0x63, 7, 5000, 0},
        {"RIZ start", S::Start, R::ControllerRelay, 0, false, false, C::Controller, 0x19, 8, 3000, 0},
        {"MTZ2000 start with item", S::Start, R::ControllerRelay, 8, true, true, C::Controller, 0x50, 16, 2000, 0},
        {"controller size", S::Size, R::ControllerRelay, 42, false, false, C::Controller, 0x19, 11, 7000, 0},
        {"controller block", S::Block, R::ControllerRelay, 10, false, true, C::Controller, 0x50, 77, 8000, 0},
        {"controller end", S::End, R::ControllerRelay, 22, false, false, C::Controller, 0x19, 8, 5000, 0},
        {"unit start", S::Start, R::NcuRelay, 14, false, false, C::Ncu, 0, 8, 0, 3},
        {"unit start with item", S::Start, R::NcuRelay, 10, true, false, C::Ncu, 0, 16, 0, 3},
        {"unit size", S::Size, R::NcuRelay, 42, false, false, C::Ncu, 0, 11, 0, 14},
        {"unit block", S::Block, R::NcuRelay, 0, false, false, C::Ncu, 0, 77, 0, 10},
        {"unit end", S::End, R::NcuRelay, 8, false, false, C::Ncu, 0, 8, 0, 5},
    };
    const Bytes block = Pattern(64, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UploadContext context;
        context.model = c.model;
        // Device and controller get different addresses, 5 and 3, so a frame sent to the wrong one
        // of them cannot pass.
        context.deviceId = 5;
        context.controllerAddress = 3;
        context.mtz2000 = c.mtz;
        context.markFound = c.mark ? 1 : 0;
        context.fileInfo = kItem;
        // Fifteen bytes: the length 6, the six characters and a tail of eight. The tail holds 0x01
        // 0x04 0x00 0x00, which is the image length 1025 with its low byte first.
        context.nameRecord = Cat({{6}, kAbBin, {0x00, 0x01, 0x01, 0x04, 0x00, 0x00, 0x03, 0x00}});
        context.uploadName = kAbBin;
        // The same arguments go to each step, with block and image length both filled in. A start
        // or end that picked up any of them would miss its expected size.
        UploadStepArgs args = BlockArgs(7, 0x1C0, block);
        args.imageLength = 1025;
        const UploadWire w = EncodeUploadStep(c.step, c.routing, UploadModeFor(c.model), context, args);
        EXPECT_EQ(w.carrier, c.carrier);
        EXPECT_EQ(w.data.size(), c.dataSize);
        EXPECT_EQ(w.timeoutMs, c.timeoutMs);
        EXPECT_EQ(w.timeoutSeconds, c.timeoutSeconds);
        // Only framed carriers have an address, command and sub-command to compare. For the raw,
        // unit and empty carriers the zero in the table's sub column is a filler and is not
        // checked.
        switch (c.carrier) {
        case C::Narrow: case C::Wide:
            EXPECT_EQ(w.address, 5u);
            EXPECT_EQ(w.command, 1);
            EXPECT_EQ(w.sub, c.sub);
            break;
        // The frame is addressed to the controller; the device's own address travels inside the
        // relay block.
        case C::Controller:
            EXPECT_EQ(w.address, 3u);
            EXPECT_EQ(w.command, 2);
            EXPECT_EQ(w.sub, c.sub);
            break;
        default: break;
        }
    }
}

// Compares the block that goes inside a relay message byte by byte. Its head of seven bytes starts
// with the device address and has the sub-command of the step at index 4 and the data length, low
// byte first, at indices 5 and 6.
TEST(UploadEncoding, RelayBlocksOfTheSteps) {
    struct Case {
        const char* what;
        UploadStep step;
        bool mark;
        UploadStepArgs args;
        Bytes block;
    };
    const Bytes bytes64 = Pattern(64, 0x80);
    const Bytes four = {9, 8, 7, 6};
    // The length in the head counts the data behind it: for a block of 64 bytes it is 0x46, or 70,
    // which is 6 + 64, and for four bytes it is 0x0A. The start with the item says 8 although nine
    // bytes follow, because the closing zero is not counted. Offset 0x12340 is cut to 0x2340 and
    // sent as 0x40 0x23.
    const Case cases[] = {
        {"start without mark", UploadStep::Start, false, {}, {0x01, 0x00, 0xB8, 0x0B, 0x65, 0x01, 0x00, 0x00}},
        // One byte more than the head and the item.
        {"start with item", UploadStep::Start, true, {},
         Cat({{0x01, 0x00, 0xB8, 0x0B, 0x65, 0x08, 0x00}, kItem, {0x00}})},
        {"size", UploadStep::Size, false, SizeArgs(0x00012345),
         {0x01, 0x00, 0x10, 0x27, 0x66, 0x04, 0x00, 0x45, 0x23, 0x01, 0x00}},
        {"block 7 of 64 bytes at 0x1C0", UploadStep::Block, false, BlockArgs(7, 0x1C0, bytes64),
         Cat({{0x01, 0x00, 0x2C, 0x01, 0x67, 0x46, 0x00, 0x07, 0x00, 0xC0, 0x01, 0x40, 0x00}, bytes64})},
        {"only the low 16 bits of the offset", UploadStep::Block, false, BlockArgs(0x0123, 0x12340, four),
         {0x01, 0x00, 0x2C, 0x01, 0x67, 0x0A, 0x00, 0x23, 0x01, 0x40, 0x23, 0x04, 0x00, 9, 8, 7, 6}},
        {"end", UploadStep::End, false, {}, {0x01, 0x00, 0xB8, 0x0B, 0x68, 0x01, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UploadContext context;
        context.model = 42;   // the named steps are for the device itself, never relayed
        context.deviceId = 0x101;   // a relay block carries the low byte
        context.markFound = c.mark ? 1 : 0;
        context.fileInfo = kItem;
        // Both relay routes must produce the same bytes; what differs between them is the carrier
        // around the block and the time-out.
        for (UploadRouting r : {UploadRouting::ControllerRelay, UploadRouting::NcuRelay})
            EXPECT_EQ(EncodeUploadStep(c.step, r, upload_mode::Narrow, context, c.args).data, c.block);
    }
}

// Sends steps from the window through a pseudo-terminal and compares the whole frame the simulator
// got, so the frame format, address and check bytes are covered along with the data.
TEST_F(UploadSteps, DirectFramesAsTheDeviceReceivesThem) {
    sim::Simulator device;
    // Must match the ID "3" selected below and the address in the expected frames, or the steps
    // would go to a device that is not there.
    device.Device().address = 3;
    OpenSerial(device.StartPty());
    const Bytes image512 = Pattern(512, 7);
    const Bytes four = {1, 2, 3, 4};
    using K = sim::FrameKind;
    struct Case {
        const char* what;
        int model;
        bool mark;
        UploadStep step;
        UploadStepArgs args;
        sim::Request request;
    };
    // Numbers go out low byte first. The 512-byte block is number 2 at offset 0x400 with length
    // 0x200, hence 02 00, 00 04, 00 02. A size of 2000 is 0x07D0 and becomes D0 07 00 00.
    const Case cases[] = {
        {"narrow start", 0, false, UploadStep::Start, {}, Expected(K::Narrow, 3, 1, 0x65, {0x00})},
        {"narrow start with item", 39, true, UploadStep::Start, {}, Expected(K::Narrow, 3, 1, 0x65, kItem)},
        {"narrow size", 39, true, UploadStep::Size, SizeArgs(0x12345),
         Expected(K::Narrow, 3, 1, 0x66, {0x45, 0x23, 0x01, 0x00})},
        {"narrow block, offset above 64 KiB", 0, false, UploadStep::Block, BlockArgs(0x0123, 0x12340, four),
         Expected(K::Narrow, 3, 1, 0x67, {0x23, 0x01, 0x40, 0x23, 0x04, 0x00, 1, 2, 3, 4})},
        {"narrow end", 16, false, UploadStep::End, {}, Expected(K::Narrow, 3, 1, 0x68, {0x00})},
        {"wide start", 8, false, UploadStep::Start, {}, Expected(K::Wide, 3, 1, 0x65, {0x00})},
        {"wide block of 512 bytes", 40, false, UploadStep::Block, BlockArgs(2, 0x400, image512),
         Expected(K::Wide, 3, 1, 0x67, Cat({{0x02, 0x00, 0x00, 0x04, 0x00, 0x02}, image512}))},
        {"wide end", 8, false, UploadStep::End, {}, Expected(K::Wide, 3, 1, 0x68, {})},
        {"loader-prepared size", 31, false, UploadStep::Size, SizeArgs(0x80000),
         Expected(K::Wide, 3, 1, 0x66, {0x00, 0x00, 0x08, 0x00})},
        {"model 14 size", 14, false, UploadStep::Size, SizeArgs(2000), Expected(K::Narrow, 3, 1, 0x66, {0xD0, 0x07, 0, 0})},
        {"model 22 end", 22, false, UploadStep::End, {}, Expected(K::Narrow, 3, 1, 0x68, {0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Select(c.model, "3");
        SetMark(c.mark);
        EXPECT_GE(Send(c.step, c.args), 0);
        const std::vector<sim::TranscriptEntry> got = Received(device);
        // More than one frame would mean the step was repeated, and with none the element read
        // next would not exist.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].crcOk);
        EXPECT_EQ(got[0].bytes, sim::EncodeRequest(c.request)) << sim::HexBytes(got[0].bytes);
    }

    // A loader-prepared device gets no start at all.
    Select(10, "3");
    // The result is 0, as for a step that went well, so a caller can go on to the size step
    // without treating this family apart.
    EXPECT_EQ(Send(UploadStep::Start), 0);
    EXPECT_TRUE(Received(device).empty());
    EXPECT_TRUE(boxes.shown.empty()) << boxes.Lines().join('\n').toStdString();

    // An address that is no number sends nothing.
    Select(0, "3x");
    // Typing "3x" has already brought up a message from the box itself. It is dropped here so that
    // the one checked below comes from the step.
    boxes.Clear();
    EXPECT_EQ(Send(UploadStep::Size, SizeArgs(4096)), rc::BadMode);
    EXPECT_EQ(boxes.Lines(), QStringList{QString::fromUtf8(kMainCaption) + ": '3x' is not a valid integer value"});
    EXPECT_TRUE(Received(device).empty());
}

// Model 42 puts a file name in front of its size, block and end data. The steps have to run in
// this order, because the size step takes the name from Edit1 and the later ones reuse it.
TEST_F(UploadSteps, Model42FilesTheImageUnderItsName) {
    sim::Simulator device;
    device.Device().address = 1;
    OpenSerial(device.StartPty());
    Select(42, "1");
    SetMark(false);
    const Bytes image = Pattern(1025, 0x40);

    // Only the last part of the path reaches the device, so the frames below carry "ab.bin" and no
    // directory.
    form->Edit1->setText("/home/tech/fw/ab.bin");
    EXPECT_GE(Send(UploadStep::Size, SizeArgs(1025)), 0);
    EXPECT_GE(Send(UploadStep::Block, BlockArgs(0, 0, Bytes(image.begin(), image.begin() + 512))), 0);
    EXPECT_GE(Send(UploadStep::End), 0);
    std::vector<sim::TranscriptEntry> got = Received(device);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].request->sub, 0x03);
    // The name record: length and name first, then the tail with the image length 1025 as 0x01
    // 0x04 0x00 0x00.
    EXPECT_EQ(got[0].request->data, Cat({{6}, kAbBin, {0x00, 0x01, 0x01, 0x04, 0x00, 0x00, 0x03, 0x00}}));
    EXPECT_EQ(got[1].request->sub, 0x04);
    // Named blocks are counted from 1 on the wire: block 0 is sent as 0x01 0x00. Offset and length
    // are left out, so the image bytes follow the number directly.
    EXPECT_EQ(got[1].request->data, Cat({{6}, kAbBin, {0x01, 0x00}, Bytes(image.begin(), image.begin() + 512)}));
    EXPECT_EQ(got[2].request->sub, 0x63);
    EXPECT_EQ(got[2].request->data, Cat({{6}, kAbBin}));
    EXPECT_TRUE(boxes.shown.empty());

    // A name too long for the device: the message before every size attempt, the
    // size step without data, and no older name on the blocks.
    const QString longName = QString(36, 'x') + ".bin";
    // The name has 36 + 4 = 40 characters. Sending the size twice shows that the message comes
    // with each attempt, not just the first.
    form->Edit1->setText("/fw/" + longName);
    EXPECT_GE(Send(UploadStep::Size, SizeArgs(1025)), 0);
    EXPECT_GE(Send(UploadStep::Size, SizeArgs(1025)), 0);
    EXPECT_GE(Send(UploadStep::Block, BlockArgs(3, 0x600, {0xAB})), 0);
    got = Received(device);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(boxes.Lines(), QStringList({longName + ": file name too long", longName + ": file name too long"}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i].request->sub, 0x03);
        EXPECT_TRUE(got[i].request->data.empty());
    }
    // With no usable name the length byte is 0 and no characters follow. Block 3 then gives 0x04
    // 0x00 and its single byte; an "ab.bin" left from the first upload would show up here.
    EXPECT_EQ(got[2].request->data, Bytes({0x00, 0x04, 0x00, 0xAB}));
}

// These starts are plain bytes without a frame, so a bare line is read instead of the simulator's
// list of requests.
TEST_F(UploadSteps, RawStartsOfModels22And14) {
    RawLine line;
    ASSERT_FALSE(line.path.empty());
    OpenSerial(line.path);

    Select(22, "1");
    SetMark(false);
    EXPECT_EQ(Send(UploadStep::Start), 0);
    EXPECT_EQ(line.Read(2), Bytes({0xCE, 0xEC}));

    SetMark(true);
    EXPECT_EQ(Send(UploadStep::Start), 0);
    // The item follows the two bytes directly, with no length in between.
    EXPECT_EQ(line.Read(2 + kItem.size()), Cat({{0xCE, 0xEC}, kItem}));

    Select(14, "5");
    EXPECT_EQ(Send(UploadStep::Start), 0);
    // Index 3 holds the device ID and index 4 what is missing from it to 256: for ID 5 that is
    // 251, or 0xFB. The mark is still set from the step before, yet just these twelve bytes are
    // expected, without the item.
    EXPECT_EQ(line.Read(12), Bytes({0x00, 0x00, 0xF0, 0x05, 0xFB, 0x03, 0xFD, 0xCC, kModel14StartKey[0],
                                    kModel14StartKey[1], kModel14StartKey[2], 0x00}));
    Select(14, "0");
    EXPECT_EQ(Send(UploadStep::Start), 0);
    // Using at() makes a read that came up short throw and fail the test instead of touching
    // memory past the end.
    EXPECT_EQ(line.Read(12).at(4), 0x00);   // (256 - 0) mod 256

    // Neither start has a reply to wait for, and neither travels over TCP.
    form->link.Close();
    Select(14, "5");
    EXPECT_EQ(Send(UploadStep::Start), rc::PortNotOpen);
    // The mode is set on the link directly while it stays closed. Model 22 must answer BadMode
    // here, not PortNotOpen, so the kind of link decides and not its closed state.
    form->link.linkMode = LinkTcp;
    Select(22, "1");
    EXPECT_EQ(Send(UploadStep::Start), rc::BadMode);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(UploadSteps, StartTimeOutReachesTheLink) {
    sim::Simulator device;
    sim::Fault silent;
    silent.kind = sim::Fault::NoAnswer;
    // The fault has to last, or a repeated request could be answered and the step would not end in
    // a time-out.
    silent.persistent = true;
    device.SetFault(silent);
    OpenSerial(device.StartPty());
    Select(8, "1");
    SetMark(false);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(Send(UploadStep::Start), rc::ReplyTimeout);
    EXPECT_GE(t.elapsed(), 2000);
    // The upper limit also rules out a second attempt, as two waits of 2000 ms would take 4000 ms.
    EXPECT_LT(t.elapsed(), 3000);   // a WideFrame start waits 2000 ms, not 3000
}

// The controller has address 2 and the device ID 7. The first belongs in the frame and the second
// in the first byte of the block, so swapping them is noticed.
TEST_F(UploadSteps, ControllerRelayCarriesTheBlockInAWideFrame) {
    sim::Simulator controller;
    controller.Device().address = 2;
    const std::string path = controller.StartPty();
    const Bytes bytes64 = Pattern(64, 0x10);
    struct Case {
        const char* what;
        QCheckBox* box;
        UploadStep step;
        bool mark;
        UploadStepArgs args;
        uint8_t sub;
        Bytes block;
    };
    // RIZ and MTZ2000 differ in the sub-command, 0x19 against 0x50; the block has the same layout
    // for both. The RIZ box is not unticked by the test before MTZ2000 is ticked, and the frame
    // must still carry 0x50.
    const Case cases[] = {
        {"RIZ start", form->RIZ_CheckBox, UploadStep::Start, false, {}, 0x19,
         {0x07, 0x00, 0xB8, 0x0B, 0x65, 0x01, 0x00, 0x00}},
        {"RIZ block 7", form->RIZ_CheckBox, UploadStep::Block, false, BlockArgs(7, 0x1C0, bytes64), 0x19,
         Cat({{0x07, 0x00, 0x2C, 0x01, 0x67, 0x46, 0x00, 0x07, 0x00, 0xC0, 0x01, 0x40, 0x00}, bytes64})},
        {"MTZ2000 start with item", form->MTZ2000_CheckBox, UploadStep::Start, true, {}, 0x50,
         Cat({{0x07, 0x00, 0xB8, 0x0B, 0x65, 0x08, 0x00}, kItem, {0x00}})},
        {"MTZ2000 size", form->MTZ2000_CheckBox, UploadStep::Size, false, SizeArgs(0x7F00), 0x50,
         {0x07, 0x00, 0x10, 0x27, 0x66, 0x04, 0x00, 0x00, 0x7F, 0x00, 0x00}},
        {"MTZ2000 end", form->MTZ2000_CheckBox, UploadStep::End, false, {}, 0x50,
         {0x07, 0x00, 0xB8, 0x0B, 0x68, 0x01, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ticking a routing box closes an open link; the controller is reached by RIZ_ID.
        c.box->setChecked(true);
        form->RIZ_ID->setCurrentIndex(2);
        OpenSerial(path);
        // Model 42 is chosen on purpose: through a controller even this model must send ordinary
        // blocks without a file name.
        Select(42, "7");
        SetMark(c.mark);
        EXPECT_GE(Send(c.step, c.args), 0);
        const std::vector<sim::TranscriptEntry> got = Received(controller);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].bytes, sim::EncodeRequest(Expected(sim::FrameKind::Wide, 2, 2, c.sub, c.block)))
            << sim::HexBytes(got[0].bytes);
    }
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(UploadSteps, NcuRelayCarriesTheBlockAsARelayRequest) {
    sim::NcuUnit unit;
    sim::FrameDevice inner;
    inner.address = 4;
    unit.AddDevice(inner);
    // The unit reports the port it listens on, and the form has to know it before NCU_Open is
    // called.
    form->ncu.port = unit.Start(0);
    // TCP/IP has to be selected before the box is ticked. Ticking it under COM switches the mode,
    // which applies the layout again and unticks the box.
    form->RadioGroup1->SetItemIndex(1);
    form->NCU_CheckBox->setChecked(true);
    form->IP->setEditText("127.0.0.1");
    form->NCU_Open();
    ASSERT_TRUE(form->NcuConnectionOpen()) << boxes.Lines().join('\n').toStdString();
    Select(0, "4");

    const Bytes bytes64 = Pattern(64, 0x33);
    struct Case {
        const char* what;
        bool mark;
        UploadStep step;
        UploadStepArgs args;
        Bytes block;        // the request's data as the unit receives it
        uint8_t sub;        // what the unit hands the device
        Bytes data;
    };
    const Case cases[] = {
        {"start", false, UploadStep::Start, {}, {0x04, 0x00, 0xB8, 0x0B, 0x65, 0x01, 0x00, 0x00}, 0x65, {0x00}},
        {"size", true, UploadStep::Size, SizeArgs(0x7F00),
         {0x04, 0x00, 0x10, 0x27, 0x66, 0x04, 0x00, 0x00, 0x7F, 0x00, 0x00}, 0x66, {0x00, 0x7F, 0x00, 0x00}},
        {"block 7", true, UploadStep::Block, BlockArgs(7, 0x1C0, bytes64),
         Cat({{0x04, 0x00, 0x2C, 0x01, 0x67, 0x46, 0x00, 0x07, 0x00, 0xC0, 0x01, 0x40, 0x00}, bytes64}), 0x67,
         Cat({{0x07, 0x00, 0xC0, 0x01, 0x40, 0x00}, bytes64})},
        {"end", true, UploadStep::End, {}, {0x04, 0x00, 0xB8, 0x0B, 0x68, 0x01, 0x00, 0x00}, 0x68, {0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what came before, including any traffic from opening the connection, so that the
        // single message counted below belongs to this step.
        unit.ClearTranscript();
        SetMark(c.mark);
        EXPECT_GE(Send(c.step, c.args), 0);
        const std::vector<sim::NcuMessageEntry> m = unit.ReceivedMessages();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].code, sim::kNcuRelayCommandCode);
        EXPECT_EQ(m[0].data, c.block);
        ASSERT_TRUE(m[0].relayed.has_value());
        // The unit takes the seven-byte head off and hands the device the sub-command and the bare
        // data. For block 7 the device gets the six bytes of number, offset and length and then
        // the 64 image bytes.
        EXPECT_EQ(m[0].relayed->sub, c.sub);
        EXPECT_EQ(m[0].relayed->data, c.data);
    }

    // The start with the file's information item: the head, the item and one byte more.
    unit.ClearTranscript();
    SetMark(true);
    // The result is not looked at here; the check is on the bytes that reached the unit.
    Send(UploadStep::Start);
    const std::vector<sim::NcuMessageEntry> m = unit.ReceivedMessages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].data, Cat({{0x04, 0x00, 0xB8, 0x0B, 0x65, 0x08, 0x00}, kItem, {0x00}}));
    EXPECT_TRUE(boxes.shown.empty());
    // The unit is local to this test and is destroyed before the fixture's form, so the connection
    // is ended while both sides still exist.
    form->DisconnectNcu();
}
