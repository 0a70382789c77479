// The reply readers against a simulated device, over a pseudo-terminal and over
// loopback TCP: every check of the reply, the statuses, the time-out rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <unistd.h>

#include "link/COM_Class.h"
#include "link/ResultCodes.h"
#include "sim/Simulator.h"

namespace {
using Clock = std::chrono::steady_clock;
enum class Via { Pty, Tcp };

// Owns both ends of one connection. The simulator is declared first, so it is built before the
// link and destroyed after it, and its transport has to be started before the link can open. The
// opens are checked with EXPECT because gtest's ASSERT macros cannot be used in a constructor;
// after a failed open the test body therefore still runs.
struct Link {
    sim::Simulator sim;
    COM_Class link;
    explicit Link(Via via) {
        if (via == Via::Pty) {
            std::string path = sim.StartPty();
            // The path would fit the port name as it is; the link is given a COM name
            // instead, resolved through ZENTRUP_COM9 as the window's names are.
            setenv("ZENTRUP_COM9", path.c_str(), 1);
            std::strncpy(link.portName, "COM9", sizeof link.portName);
            link.linkMode = LinkSerial;
            // At 9600 baud a 64-byte backlog takes 67 ms to build: room for a busy test machine.
            link.baudRate = 9600;
            EXPECT_EQ(link.Open(0), 0);
        } else {
            uint16_t port = sim.StartTcp(0);
            link.linkMode = LinkTcp;
            std::strcpy(link.ipAddress, "127.0.0.1");
            link.tcpPort = port;
            EXPECT_EQ(link.Open(5000), 0);
        }
    }
    // Sends one fixed request to device 1 and returns what the reader made of the reply: the
    // number of data bytes, or an rc code. Tests that craft a reply by hand must repeat the same
    // command pair, 2/0x04 for wide and 0/0x65 for narrow. Only the wide call takes err; for a
    // narrow exchange it stays untouched.
    int Exchange(bool wide, uint32_t timeoutMs, int32_t* err = nullptr) {
        return wide ? link.TransactWide(1, 2, 0x04, 0, nullptr, timeoutMs, err)
                    : link.TransactNarrow(1, 0, 0x65, 0, nullptr, timeoutMs);
    }
};

const char* Name(Via v) { return v == Via::Pty ? "pty" : "tcp"; }

sim::Fault Make(sim::Fault::Kind kind) {
    sim::Fault f;
    f.kind = kind;
    return f;
}
sim::Fault StatusFault(uint8_t status) {
    sim::Fault f = Make(sim::Fault::Status);
    f.status = status;
    return f;
}

// CPU time used by the whole process, all threads together, so work done by the simulator in this
// process counts too. Two readings around a wait tell a blocked reader from a spinning one, which
// wall time cannot.
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
}  // namespace

class Replies : public testing::TestWithParam<Via> {};

TEST_P(Replies, EveryCheckEndsTheExchangeWithItsCode) {
    struct Case {
        const char* what;
        bool wide;
        sim::Fault fault;
        std::vector<uint8_t> data;  // the device's answer data
        int result;
    };
    // Noise may hold the other frame's start byte, never this frame's.
    sim::Fault noise = Make(sim::Fault::NoiseBefore);
    noise.bytes = {0x00, 0xFF, 0x13, 0x91, 0x43};
    sim::Fault wideNoise = Make(sim::Fault::NoiseBefore);
    wideNoise.bytes = {0x00, 0xFF, 0x13, 0x42, 0x92};
    // A positive result is the count of data bytes and is then compared with the row's data. The
    // status rows show that bit 7 of a status is dropped before it is judged: 0x81 gives
    // DeviceError just as status 1 does, while 5 and 0x7F have no code of their own and share
    // DeviceUnknownStatus.
    const Case cases[] = {
        {"narrow ok", false, {}, {0x11, 0x22}, 2},
        {"wide ok", true, {}, {0x11, 0x22, 0x33}, 3},
        {"garbage before the start byte", false, noise, {0x05}, 1},
        {"wide garbage before the start byte", true, wideNoise, {0x05}, 1},
        {"one data byte", true, {}, {0x7E}, 1},
        {"254 data bytes, short form", false, {}, std::vector<uint8_t>(254, 0x5A), 254},
        {"255 data bytes, short form", true, {}, std::vector<uint8_t>(255, 0x5A), 255},
        {"1024 data bytes, long form", true, {}, std::vector<uint8_t>(1024, 0xA5), 1024},
        {"command bit 7", false, [] { sim::Fault f; return f; }(), {0x01}, 1},
        {"narrow wrong address", false, Make(sim::Fault::WrongAddress), {0x01}, rc::WrongAddress},
        {"wide wrong address", true, Make(sim::Fault::WrongAddress), {0x01}, rc::WrongAddress},
        {"narrow wrong command", false, Make(sim::Fault::WrongCommand), {0x01}, rc::WrongCommand},
        {"narrow wrong packet", false, Make(sim::Fault::WrongPacket), {0x01}, rc::WrongPacket},
        {"wide wrong packet", true, Make(sim::Fault::WrongPacket), {0x01}, rc::WrongPacket},
        {"wrong length check", false, Make(sim::Fault::WrongLengthCheck), {0x01}, rc::BadLength},
        {"long form L=0", true, Make(sim::Fault::LengthZeroLong), {0x01}, rc::BadLength},
        {"long form L=1025", false, Make(sim::Fault::LengthTooLong), {0x01}, rc::TooLong},
        {"narrow wrong crc", false, Make(sim::Fault::WrongCrc), {0x01}, rc::BadCrc},
        {"wide wrong crc", true, Make(sim::Fault::WrongCrc), {0x01}, rc::BadCrc},
        {"narrow wrong end byte", false, Make(sim::Fault::WrongEndByte), {0x01}, rc::BadEndByte},
        {"wide wrong end byte", true, Make(sim::Fault::WrongEndByte), {0x01}, rc::BadEndByte},
        {"status 0x81", false, StatusFault(0x81), {0x01, 0x00}, rc::DeviceError},
        {"status 2", true, StatusFault(2), {0x01}, rc::DeviceCrcError},
        {"status 3", false, StatusFault(3), {0x01}, rc::DeviceCommandError},
        {"status 4", true, StatusFault(4), {0x01}, rc::DeviceTableUnsupported},
        {"status 5", false, StatusFault(5), {0x01}, rc::DeviceUnknownStatus},
        {"status 0x7F", true, StatusFault(0x7F), {0x01}, rc::DeviceUnknownStatus},
    };
    // One link serves all the rows, so a row must set everything it depends on and leave the line
    // quiet for its successor.
    Link l(GetParam());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << Name(GetParam()) << ": " << c.what);
        l.sim.WithDevice([&](sim::FrameDevice& d) {
            d.replyData = c.data;
            // Clears the handler an earlier row may have installed; without one the device answers
            // with replyData.
            d.handler = nullptr;
            // The row is picked by its label, since its fault is a plain default one. The label in
            // the table and the text here must stay identical: the ordinary answer carries the
            // same single byte 0x01, so a mismatch would go unnoticed.
            if (std::string(c.what) == "command bit 7")
                d.handler = [](const sim::Request&) {
                    sim::Reply r;
                    r.data = {0x01};
                    r.setCommandBit7 = true;
                    return std::optional<sim::Reply>(r);
                };
        });
        l.sim.SetFault(c.fault);
        int r = l.Exchange(c.wide, 2000);
        EXPECT_EQ(r, c.result);
        // The error codes are not positive, so only a successful exchange has its stored reply
        // compared, first the length and then the bytes.
        if (r > 0) {
            EXPECT_EQ(l.link.replyLength, static_cast<uint32_t>(r));
            EXPECT_EQ(std::vector<uint8_t>(l.link.replyData, l.link.replyData + r), c.data);
        }
        l.sim.ClearFault();
        // What a broken reply left on the line must not leak into the next case.
        ASSERT_TRUE(l.sim.WaitUntilIdle(3000));
    }
}

TEST_P(Replies, DeviceErrorNumberFromAStatusOneReply) {
    Link l(GetParam());
    l.sim.WithDevice([](sim::FrameDevice& d) { d.replyData = {0x07, 0x02}; });
    l.sim.SetFault(StatusFault(1));
    int32_t err = 0;
    EXPECT_EQ(l.Exchange(true, 1000, &err), rc::DeviceError);
    // 207 is 2 * 100 + 7 from the data bytes 0x07, 0x02: the second byte counts hundreds. Read as
    // a little-endian 16-bit number the same bytes would give 519.
    EXPECT_EQ(err, 207);
}

TEST_P(Replies, AWrongAddressIsReportedBeforeTheRestArrives) {
    Link l(GetParam());
    // Only the reply's first four bytes ever arrive, the address among them wrong:
    // the reader must answer at once instead of waiting out the time-out.
    for (bool wide : {false, true}) {
        // Rebuilds the request Exchange is about to send, so that the crafted reply differs from a
        // correct one in its address alone.
        sim::Request req;
        req.kind = wide ? sim::FrameKind::Wide : sim::FrameKind::Narrow;
        req.address = 1;
        req.command = wide ? 2 : 0;
        req.sub = wide ? 0x04 : 0x65;
        std::vector<uint8_t> bad = sim::EncodeReply(req, sim::Reply{0, {0x01}, false});
        // Index of the address field's last byte: the narrow address ends at index 3, the wide one
        // at 5. Four bytes are thus sent for narrow and six for wide. The address bytes before it
        // stay right, so the reader has to compare the full width to notice.
        const size_t lastAddressByte = wide ? 5 : 3;
        bad[lastAddressByte] ^= 0x01;
        sim::Fault raw = Make(sim::Fault::RawBytes);
        raw.bytes.assign(bad.begin(), bad.begin() + static_cast<long>(lastAddressByte) + 1);
        l.sim.SetFault(raw);
        auto start = Clock::now();
        EXPECT_EQ(l.Exchange(wide, 3000), rc::WrongAddress);
        // The limit lies far below the 3000 ms time-out, so a reader that waits for the rest of
        // the frame fails here even if it ends with the right code.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    }
}

TEST_P(Replies, SilenceTimesOut) {
    Link l(GetParam());
    sim::Fault f = Make(sim::Fault::NoAnswer);
    // The loop runs two exchanges on one fault, so the fault has to outlast the first of them.
    f.persistent = true;
    l.sim.SetFault(f);
    for (bool wide : {false, true}) {
        auto start = Clock::now();
        EXPECT_EQ(l.Exchange(wide, 300), rc::ReplyTimeout);
        auto took = Clock::now() - start;
        // The lower limit proves the reader did not give up early; the upper one leaves 500 ms for
        // a slow machine yet would still catch a wait that was started twice over.
        EXPECT_GE(took, std::chrono::milliseconds(300));
        EXPECT_LT(took, std::chrono::milliseconds(800));
    }
}

TEST_P(Replies, NoiseRenewsTheTimeOutOnlyOnASerialLine) {
    Link l(GetParam());
    sim::Fault noise = Make(sim::Fault::NoiseEvery);
    // The noise gap of 300 ms is shorter than the 1000 ms time-out used below, while the reply at
    // 1600 ms comes later than that time-out. A reader whose wait restarts with every byte reaches
    // the reply; one with a fixed deadline gives up at about 1000 ms.
    noise.delayMs = 300;
    l.sim.SetFault(noise);
    // After 1.6 s of noise the real reply follows.
    sim::Request req;
    // This request is only a template for EncodeReply. Its packet number keeps the default, which
    // has to match the link's first exchange or the serial reader would refuse the reply.
    req.kind = sim::FrameKind::Narrow;
    req.address = 1;
    req.command = 0;
    req.sub = 0x65;
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        l.sim.SendRaw(sim::EncodeReply(req, sim::Reply{0, {0x42}, false}));
    });
    auto start = Clock::now();
    int r = l.Exchange(false, 1000);
    auto took = Clock::now() - start;
    // The thread uses l and req by reference and must end before they go. Over TCP the exchange is
    // over first, so the join waits for the late send.
    late.join();
    if (GetParam() == Via::Pty) {
        EXPECT_EQ(r, 1);
        // 1500 rather than 1600, because the sending thread starts its sleep before the clock is
        // read.
        EXPECT_GE(took, std::chrono::milliseconds(1500));
    } else {
        EXPECT_EQ(r, rc::ReplyTimeout);
        EXPECT_LT(took, std::chrono::milliseconds(1500));
    }
}

TEST_P(Replies, ASplitReplyIsReassembled) {
    Link l(GetParam());
    sim::Fault split = Make(sim::Fault::Split);
    // Cuts after bytes 1, 5 and 9. With four data bytes the wide reply has 17 bytes and arrives as
    // 1, 4, 4 and 8; the narrow one has 16 and ends in a piece of 7. The three pauses add up to
    // 450 ms, within the time-out.
    split.splitAt = {1, 5, 9};
    split.delayMs = 150;
    l.sim.WithDevice([](sim::FrameDevice& d) { d.replyData = {1, 2, 3, 4}; });
    l.sim.SetFault(split);
    EXPECT_EQ(l.Exchange(true, 1000), 4);
    l.sim.SetFault(split);
    EXPECT_EQ(l.Exchange(false, 1000), 4);
}

TEST_P(Replies, TimeOutsOf2To31MsAndMoreStillWaitForTheReply) {
    // The longest silence the reader tolerates is an unsigned 32-bit count; from
    // 2^31 ms on it must neither end the wait at once nor turn it into a spin.
    Link l(GetParam());
    l.sim.WithDevice([](sim::FrameDevice& d) { d.replyData = {0x42}; });
    // Taken as signed 32-bit numbers these are -2147483648 and -1, the values a careless
    // conversion would hand to a wait function.
    for (uint32_t timeoutMs : {0x80000000u, 0xFFFFFFFFu}) {
        for (bool wide : {false, true}) {
            SCOPED_TRACE(testing::Message() << Name(GetParam()) << (wide ? " wide " : " narrow ") << timeoutMs);
            sim::Fault late = Make(sim::Fault::Late);
            late.delayMs = 300;
            l.sim.SetFault(late);
            const double cpu = CpuSeconds();
            const auto start = Clock::now();
            EXPECT_EQ(l.Exchange(wide, timeoutMs), 1);
            EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
            // A reader that spun through the 300 ms delay would use about 0.3 s of CPU time, twice
            // this limit.
            EXPECT_LT(CpuSeconds() - cpu, 0.15);  // blocked while it waited
            ASSERT_TRUE(l.sim.WaitUntilIdle(3000));
        }
    }
}

TEST_P(Replies, ANarrowFrameToAnAddressAbove65535IsAnsweredByAnotherDevice) {
    // Only the low 16 bits travel: device 1 receives the request for 65537 and
    // answers with its own address, which is not the one asked for.
    Link l(GetParam());
    // 0x10001 is 65537; its low 16 bits are 1, the address of the simulated device.
    EXPECT_EQ(l.link.TransactNarrow(0x10001, 0, 0x65, 0, nullptr, 1000), rc::WrongAddress);
    ASSERT_TRUE(l.sim.WaitForRequests(1, 1000));
    const auto t = l.sim.Transcript();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[0].bytes, (std::vector<uint8_t>{0x24, 0x01, 0x01, 0x00, 0x00, 0xFE, 0x01, 0x65, 0x03, 0x71, 0x74}));
    // Shows that a reply did go out, so WrongAddress was the reader's verdict on real bytes.
    EXPECT_EQ(t[1].dir, sim::TranscriptEntry::Sent);
}

INSTANTIATE_TEST_SUITE_P(Transports, Replies, testing::Values(Via::Pty, Via::Tcp),
                         [](const auto& info) { return std::string(Name(info.param)); });

TEST(RepliesTcp, PeerClosingEndsWithMinus18) {
    Link l(Via::Tcp);
    l.sim.SetFault(Make(sim::Fault::DropConnection));
    EXPECT_EQ(l.Exchange(true, 1000), rc::PeerClosed);
    // The next exchange finds the closed connection in the flush.
    EXPECT_EQ(l.Exchange(false, 1000), rc::PeerClosed);
}

TEST(RepliesTcp, SendsTheExactRequestBytes) {
    Link l(Via::Tcp);
    EXPECT_EQ(l.Exchange(false, 1000), 1);
    ASSERT_TRUE(l.sim.WaitForRequests(1, 1000));
    auto t = l.sim.Transcript();
    ASSERT_FALSE(t.empty());
    // Byte for byte the frame that a request to 65537 produces. 0xFE is the complement of the
    // length 0x01, and 0x03 ends the frame ahead of its two CRC bytes.
    EXPECT_EQ(t.front().bytes, (std::vector<uint8_t>{0x24, 0x01, 0x01, 0x00, 0x00, 0xFE, 0x01, 0x65, 0x03, 0x71, 0x74}));
}

TEST(RepliesSerial, MoreThan64BytesWaitingEndTheReadWithMinus6) {
    // The reader takes at most 64 bytes a pass; a bigger backlog means it fell
    // behind the line. The bytes are all waiting before the reader starts.
    Link l(Via::Pty);
    // Address and packet number keep their defaults, which must equal the expectedAddress and
    // packetNumber of 1 set before each read.
    sim::Request narrow;
    narrow.kind = sim::FrameKind::Narrow;
    narrow.command = 0;
    narrow.sub = 0x65;
    sim::Request wide = narrow;
    wide.kind = sim::FrameKind::Wide;
    wide.command = 2;
    wide.sub = 0x04;
    // Around its data a narrow reply has 12 bytes and a wide one 13, so 52 and 51 data bytes both
    // make 64 on the line, and one more makes 65.
    auto reply = [](const sim::Request& req, size_t dataBytes) {
        return sim::EncodeReply(req, sim::Reply{0, std::vector<uint8_t>(dataBytes, 0x5A), false});
    };
    struct Case {
        const char* what;
        bool wide;
        std::vector<uint8_t> waiting;
        int result;
    };
    // The pairs sit on either side of the limit. Even a complete, valid reply is refused at 65
    // bytes, so the backlog is judged before the content. 64 bytes of noise are read and skipped,
    // after which the silence runs into the time-out.
    const Case cases[] = {
        {"narrow reply of 64 bytes", false, reply(narrow, 52), 52},
        {"narrow reply of 65 bytes", false, reply(narrow, 53), rc::SerialBacklog},
        {"wide reply of 64 bytes", true, reply(wide, 51), 51},
        {"wide reply of 65 bytes", true, reply(wide, 52), rc::SerialBacklog},
        {"64 bytes of noise", false, std::vector<uint8_t>(64, 0x00), rc::ReplyTimeout},
        {"65 bytes of noise", true, std::vector<uint8_t>(65, 0x00), rc::SerialBacklog},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous row left unread; the exact count asserted below would
        // otherwise be too high.
        ASSERT_EQ(l.link.FlushSerialInput(), rc::OK);
        l.sim.SendRaw(c.waiting);
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        while (l.link.serialHandle.BytesWaiting() < static_cast<int>(c.waiting.size()) && Clock::now() < deadline)
            usleep(1000);
        ASSERT_EQ(l.link.serialHandle.BytesWaiting(), static_cast<int>(c.waiting.size()));
        // The exchange fields of a request to device 1, packet 1.
        l.link.expectedAddress = 1;
        l.link.command = c.wide ? 2 : 0;
        l.link.packetNumber = 1;
        // The readers are called directly because a whole exchange would send a request, and the
        // device's answer would join the prepared bytes.
        const int r = c.wide ? l.link.ReadReplyWideSerial(200) : l.link.ReadReplyNarrowSerial(200);
        EXPECT_EQ(r, c.result);
    }
}
