// The network control unit client against a simulated unit on loopback: login,
// the reply rules of a transfer, the chunked write, relay blocks, closing.
#include <gtest/gtest.h>

#include "support/Loopback.h"

#include <QCoreApplication>
#include <QTimer>
#include <arpa/inet.h>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ncu/NCU_Class.h"
#include "ncu/NcuMessage.h"
#include "ncu/RelayBlock.h"
#include "platform/ByteSource.h"
#include "sim/NcuUnit.h"
#include "support/CoreApp.h"

namespace {
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

const char* const kCode = sim::kNcuDefaultAccessCode;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

sim::NcuFault Fault(sim::NcuFault::Kind kind) {
    sim::NcuFault f;
    f.kind = kind;
    return f;
}
sim::NcuFault StatusFault(uint8_t status, Bytes data = {}) {
    sim::NcuFault f = Fault(sim::NcuFault::Status);
    f.status = status;
    f.data = std::move(data);
    return f;
}
// A header announcing `length` data bytes, followed by `sent` bytes.
sim::NcuFault LengthFault(uint32_t length, size_t sent = 0) {
    sim::NcuFault f = Fault(sim::NcuFault::LengthField);
    f.length = length;
    f.data.assign(sent, 0x55);
    return f;
}


// Device 1 behind the unit answers every command with 00 A1 A2; the unit passes on
// A1 A2 (a relayed answer loses the device's leading status byte). The client's
// destructor closes what a test leaves open, without the half-second wait.
struct UnitWithDevice {
    sim::NcuUnit unit;
    std::unique_ptr<NCU_Class> ncu = std::make_unique<NCU_Class>();
    int sock = -1;

    UnitWithDevice() {
        sim::FrameDevice device;
        device.address = 1;
        device.replyData = {0x00, 0xA1, 0xA2};
        unit.AddDevice(device);
        ncu->port = unit.Start();
    }
    int Login() { return ncu->Connect(&sock, "127.0.0.1", kCode, 5); }
    // The initialize command for device 1, relayed.
    int Initialize(uint8_t* reply, uint32_t capacity, int32_t* err, uint32_t timeoutSeconds = 3) {
        const uint8_t data[] = {0x63};
        const Bytes block = BuildRelayBlock(1, kRelayWaitShort, 0x63, data, sizeof data);
        return ncu->Transfer(sock, NcuRelayCommand, static_cast<uint32_t>(block.size()), block.data(), reply,
                             capacity, timeoutSeconds, err);
    }
};

struct Chunk {
    uint32_t offset;
    size_t size;
    uint8_t sequence;
    bool operator==(const Chunk&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Chunk& c) {
    return os << "{offset " << c.offset << ", " << c.size << " bytes, seq " << int(c.sequence) << "}";
}

// The chunks of a chunked write as the unit received them after the login; checks
// the start and end messages around them.
std::vector<Chunk> ChunksReceived(const sim::NcuUnit& unit) {
    std::vector<sim::NcuMessageEntry> m = unit.ReceivedMessages();
    if (!m.empty() && m.front().code == sim::kNcuLoginCode) m.erase(m.begin());
    EXPECT_GE(m.size(), 3u);
    if (m.size() < 3) return {};
    EXPECT_EQ(m.front().data, Bytes{1});
    EXPECT_EQ(m.back().data, Bytes{3});
    std::vector<Chunk> chunks;
    for (size_t i = 0; i < m.size(); ++i) {
        EXPECT_EQ(m[i].code, sim::kNcuChunkedWriteCode) << "message " << i;
        if (i == 0 || i + 1 == m.size()) continue;
        const Bytes& d = m[i].data;
        EXPECT_EQ(d.at(0), 2) << "message " << i;
        const uint32_t offset = d.at(1) | d.at(2) << 8 | d.at(3) << 16 | static_cast<uint32_t>(d.at(4)) << 24;
        chunks.push_back({offset, d.size() - 5, m[i].sequence});
    }
    return chunks;
}

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

// One message of the unit as it goes on the wire.
Bytes Message(uint8_t sequence, uint8_t status, const Bytes& data, uint16_t code = NcuRelayCommand) {
    Bytes m(kNcuHeaderSize);
    BuildNcuHeader(m.data(), static_cast<uint32_t>(data.size()), sequence, code, status);
    m.insert(m.end(), data.begin(), data.end());
    return m;
}
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The unit's bytes as the reply wait receives them, in the given pieces; once all
// are taken the connection reads as closed.
class FedBytes : public ByteSource {
public:
    explicit FedBytes(std::vector<Bytes> pieces) : pieces_(std::move(pieces)) {}
    ssize_t Receive(uint8_t* into, size_t capacity) override {
        while (next_ < pieces_.size() && at_ == pieces_[next_].size()) {
            ++next_;
            at_ = 0;
        }
        if (next_ == pieces_.size()) return kClosed;
        const Bytes& piece = pieces_[next_];
        const size_t n = std::min(capacity, piece.size() - at_);
        std::copy_n(piece.begin() + static_cast<long>(at_), n, into);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    void WaitReadable(int) override {}

private:
    std::vector<Bytes> pieces_;
    size_t next_ = 0, at_ = 0;
};

// Every way TCP may hand over the bytes: cut in two at each point, and one byte a read.
std::vector<std::vector<Bytes>> EveryCut(const Bytes& b) {
    std::vector<std::vector<Bytes>> splits;
    for (size_t cut = 0; cut <= b.size(); ++cut)
        splits.push_back({Bytes(b.begin(), b.begin() + static_cast<long>(cut)), Bytes(b.begin() + static_cast<long>(cut), b.end())});
    std::vector<Bytes> single;
    for (uint8_t byte : b) single.push_back({byte});
    splits.push_back(single);
    return splits;
}

std::string Describe(const std::vector<Bytes>& pieces) {
    std::string d = "pieces of";
    for (const Bytes& p : pieces) d += " " + std::to_string(p.size());
    return d;
}

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
}  // namespace

TEST(NcuConnect, LoginAndItsFailures) {
    struct Case {
        const char* what;
        const char* ip;
        std::string unitCode;
        sim::NcuFault fault;
        bool listening;
        int result;
    };
    sim::NcuFault otherFirst = Fault(sim::NcuFault::OtherSequenceFirst);
    otherFirst.gapMs = 50;
    const Case cases[] = {
        {"accepted", "127.0.0.1", kCode, {}, true, 0},
        {"wrong access code", "127.0.0.1", "000000", {}, true, ncu_connect::Refused},
        {"reply announcing more than 64 MiB", "127.0.0.1", kCode, LengthFault(67108865), true, ncu_connect::BadReply},
        {"status other than 0 and 1", "127.0.0.1", kCode, StatusFault(2), true, ncu_connect::BadReply},
        {"another request's answer first", "127.0.0.1", kCode, otherFirst, true, 0},
        {"no answer", "127.0.0.1", kCode, Fault(sim::NcuFault::Silent), true, ncu_connect::NoReply},
        {"nobody listening", "127.0.0.1", kCode, {}, false, ncu_connect::Failed},
        {"empty address", "", kCode, {}, true, ncu_connect::BadAddress},
        {"three parts", "127.0.0", kCode, {}, true, ncu_connect::BadAddress},
        {"part above 255", "127.0.0.256", kCode, {}, true, ncu_connect::BadAddress},
        {"host name", "localhost", kCode, {}, true, ncu_connect::BadAddress},
        {"trailing blank", "127.0.0.1 ", kCode, {}, true, ncu_connect::BadAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnitWithDevice u;
        u.unit.SetAccessCode(c.unitCode);
        u.unit.SetFault(c.fault);
        if (!c.listening) u.ncu->port = ClosedLoopbackPort();
        int sock = 12345;
        const auto start = Clock::now();
        const uint32_t timeoutSeconds = c.fault.kind == sim::NcuFault::Silent ? 1 : 5;
        EXPECT_EQ(u.ncu->Connect(&sock, c.ip, kCode, timeoutSeconds), c.result);
        if (c.result == 0) {
            EXPECT_GE(sock, 0);
            EXPECT_EQ(u.ncu->socket.Get(), sock);
            EXPECT_EQ(u.ncu->connected, 1);
            const std::vector<sim::NcuMessageEntry> m = u.unit.ReceivedMessages();
            ASSERT_EQ(m.size(), 1u);
            EXPECT_EQ(m[0].code, sim::kNcuLoginCode);
            EXPECT_EQ(m[0].sequence, 0);
            EXPECT_EQ(m[0].lengthField, 7u);  // six digits and the zero byte
            EXPECT_EQ(m[0].data.back(), 0);
        } else {
            EXPECT_EQ(sock, -1);
            EXPECT_EQ(u.ncu->socket.Get(), -1);
            EXPECT_EQ(u.ncu->connected, 0);
            // A failed login leaves nothing open at the unit either.
            EXPECT_TRUE(u.unit.WaitForClient(false, 2000));
        }
        if (c.result == ncu_connect::BadAddress) {
            EXPECT_LT(MsSince(start), 100);
        }
        if (c.result == ncu_connect::NoReply) {
            EXPECT_GE(MsSince(start), 1000);
        }
    }
}

TEST(NcuTransfer, ReplyRules) {
    struct Case {
        const char* what;
        sim::NcuFault fault;
        int result;
        int32_t errorNumber;
        Bytes reply;
    };
    sim::NcuFault otherFirst = Fault(sim::NcuFault::OtherSequenceFirst);
    otherFirst.gapMs = 50;
    const Case cases[] = {
        {"plain reply", {}, 2, 0, {0xA1, 0xA2}},
        {"header-only message in front, same read", Fault(sim::NcuFault::HeaderOnlyFirst), 2, 0, {0xA1, 0xA2}},
        {"reply to another request first", otherFirst, 2, 0, {0xA1, 0xA2}},
        {"status 1 with error number 34 12", StatusFault(1, {0x34, 0x12}), ncu_transfer::DeviceError, 4660, {}},
        {"status 1 without data", StatusFault(1), ncu_transfer::DeviceError, 0, {}},
        {"status 2", StatusFault(2), -9, -99, {}},
        {"status 200", StatusFault(200), -207, -99, {}},
        {"length one above 64 MiB", LengthFault(67108865), ncu_transfer::BadReply, -99, {}},
        {"more data than the receive buffer holds", LengthFault(70000, 70000), ncu_transfer::BadReply, -99, {}},
        {"unit drops the connection", Fault(sim::NcuFault::DropConnection), ncu_transfer::Closed, -99, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnitWithDevice u;
        ASSERT_EQ(u.Login(), 0);
        u.unit.SetFault(c.fault);
        uint8_t reply[16] = {};
        int32_t err = -99;
        EXPECT_EQ(u.Initialize(reply, sizeof reply, &err, 2), c.result);
        EXPECT_EQ(err, c.errorNumber);
        EXPECT_EQ(Bytes(reply, reply + c.reply.size()), c.reply);
    }
}

TEST(NcuTransfer, TimeOutCountsFromTheLastBytesReceived) {
    // One second of silence ends the wait. A reply to another request at 600 ms
    // starts the second anew, so the real reply at 1200 ms is still taken.
    UnitWithDevice u;
    ASSERT_EQ(u.Login(), 0);
    sim::NcuFault other = Fault(sim::NcuFault::OtherSequenceFirst);
    other.delayMs = 600;
    other.gapMs = 600;
    u.unit.SetFault(other);
    uint8_t reply[4] = {};
    int32_t err = -99;
    auto start = Clock::now();
    EXPECT_EQ(u.Initialize(reply, sizeof reply, &err, 1), 2);
    EXPECT_GE(MsSince(start), 1150);
    EXPECT_EQ(err, 0);

    sim::NcuFault late = Fault(sim::NcuFault::Late);
    late.delayMs = 2000;
    u.unit.SetFault(late);
    start = Clock::now();
    EXPECT_EQ(u.Initialize(reply, sizeof reply, &err, 1), ncu_transfer::Timeout);
    EXPECT_GE(MsSince(start), 1000);
    EXPECT_LT(MsSince(start), 1900);
}

TEST(NcuTransfer, RelayBlockBytesAndWhatTheDeviceReceives) {
    const uint8_t init[] = {0x63};
    EXPECT_EQ(BuildRelayBlock(1, kRelayWaitShort, 0x63, init, 1), (Bytes{0x01, 0x00, 0x2C, 0x01, 0x63, 0x01, 0x00, 0x63}));
    // An upload block of 64 bytes at 0x1C0 for device 257: only the address's low byte travels.
    Bytes upload = {0x07, 0x00, 0xC0, 0x01, 0x40, 0x00};
    upload.resize(70, 0x5A);
    const Bytes block = BuildRelayBlock(257, kRelayWaitShort, 0x67, upload.data(), upload.size());
    ASSERT_EQ(block.size(), 77u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 13),
              (Bytes{0x01, 0x00, 0x2C, 0x01, 0x67, 0x46, 0x00, 0x07, 0x00, 0xC0, 0x01, 0x40, 0x00}));
    EXPECT_EQ(BuildRelayQuery(1, kRelayWaitQuery, 0x65), (Bytes{0x01, 0x00, 0xB8, 0x0B, 0x65}));

    UnitWithDevice u;
    ASSERT_EQ(u.Login(), 0);
    uint8_t reply[4] = {};
    int32_t err = -99;
    ASSERT_EQ(u.Initialize(reply, sizeof reply, &err), 2);
    const std::vector<sim::NcuMessageEntry> m = u.unit.ReceivedMessages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].code, sim::kNcuRelayCommandCode);
    EXPECT_EQ(m[1].sequence, 1);  // the login took 0
    ASSERT_TRUE(m[1].relayed.has_value());
    EXPECT_EQ(m[1].relayed->address, 1u);
    EXPECT_EQ(m[1].relayed->sub, 0x63);
    EXPECT_EQ(m[1].relayed->data, Bytes{0x63});
    EXPECT_EQ(m[1].waitValue, 300);
}

TEST(NcuTransfer, ReplyLongerThanTheCallersBufferCopiesOnlyWhatFits) {
    // A version query whose answer comes back into the 5-byte request buffer.
    UnitWithDevice u;
    sim::FrameDevice device;
    u.unit.WithDevices([&](std::vector<sim::FrameDevice>& d) {
        d[0].identityAnswers = true;
        device = d[0];
    });
    ASSERT_EQ(u.Login(), 0);
    const Bytes full = device.DeviceInformation();
    ASSERT_GT(full.size(), 6u + 1u);
    const Bytes query = BuildRelayQuery(1, kRelayWaitQuery, 0x65);
    uint8_t buffer[5 + 8];
    std::fill(std::begin(buffer), std::end(buffer), 0xCC);
    std::copy(query.begin(), query.end(), buffer);
    int32_t err = -99;
    EXPECT_EQ(u.ncu->Transfer(u.sock, NcuRelayQuery, 5, buffer, buffer, 5, 2, &err), 5);
    EXPECT_EQ(u.ncu->replyLength, full.size() - 1);
    EXPECT_EQ(Bytes(buffer, buffer + 5), Bytes(full.begin() + 1, full.begin() + 6));
    EXPECT_EQ(Bytes(buffer + 5, buffer + 13), Bytes(8, 0xCC));
}

TEST(NcuChunkedWrite, ThreeThousandBytesGoAsTwoChunks) {
    UnitWithDevice u;
    ASSERT_EQ(u.Login(), 0);
    const Bytes data = Pattern(3000);
    int32_t err = -99;
    // A long write asked for as 0x0205 goes on the wire as 0x0210.
    EXPECT_EQ(u.ncu->Transfer(u.sock, NcuLongWrite, 3000, data.data(), nullptr, 0, 5, &err), 0);
    EXPECT_EQ(ChunksReceived(u.unit), (std::vector<Chunk>{{0, 1024, 2}, {1024, 1976, 3}}));
    EXPECT_EQ(u.unit.WrittenBlock(), data);
    EXPECT_TRUE(u.unit.WriteEnded());
}

TEST(NcuChunkedWrite, UnansweredChunkIsResentAtHalfSize) {
    // The unit ignores the first chunk; after the 8-second wait the client sends the
    // first 512 bytes again under the same number, then grows back to 1024.
    UnitWithDevice u;
    ASSERT_EQ(u.Login(), 0);
    sim::NcuFault silent = Fault(sim::NcuFault::Silent);
    silent.skip = 1;  // the start message is answered
    u.unit.SetFault(silent);
    const Bytes data = Pattern(3000);
    int32_t err = -99;
    EXPECT_EQ(u.ncu->Transfer(u.sock, NcuChunkedWrite, 3000, data.data(), nullptr, 0, 5, &err), 0);
    EXPECT_EQ(ChunksReceived(u.unit),
              (std::vector<Chunk>{{0, 1024, 2}, {0, 512, 2}, {512, 1024, 3}, {1536, 1464, 4}}));
    EXPECT_EQ(u.unit.WrittenBlock(), data);
}

TEST(NcuDisconnect, ClosesAndKeepsTheWindowLiveWithoutSpinning) {
    EnsureCoreApp();
    UnitWithDevice u;
    // The window's hook: its messages are processed inside the unit's waits.
    u.ncu->idle = [] { QCoreApplication::processEvents(); };
    ASSERT_EQ(u.Login(), 0);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);

    // A slow reply: the wait for it lets the timer run.
    sim::NcuFault late = Fault(sim::NcuFault::Late);
    late.delayMs = 300;
    u.unit.SetFault(late);
    uint8_t reply[4] = {};
    int32_t err = -99;
    const double cpu = CpuSeconds();
    auto start = Clock::now();
    EXPECT_EQ(u.Initialize(reply, sizeof reply, &err), 2);
    EXPECT_GE(ticks, 5);

    ticks = 0;
    start = Clock::now();
    u.ncu->Disconnect();
    EXPECT_GE(MsSince(start), 500);
    EXPECT_GE(ticks, 10);
    EXPECT_LT(CpuSeconds() - cpu, 0.4);  // about 0.8 s of waiting, almost all of it blocked
    EXPECT_EQ(u.ncu->socket.Get(), -1);
    EXPECT_EQ(u.ncu->connected, 0);
    EXPECT_TRUE(u.unit.WaitForClient(false, 2000));

    // The unit takes the next connection; the sequence counter runs on.
    ASSERT_EQ(u.Login(), 0);
    EXPECT_EQ(u.unit.ReceivedMessages().back().sequence, 2);
    u.ncu->Disconnect();
}

TEST(NcuDisconnect, ClosesOnlyItsOwnDescriptor) {
    // The number Connect handed out outlives the connection: once the number names
    // another file, neither a second disconnect nor the client's end may close it.
    UnitWithDevice u;
    ASSERT_EQ(u.Login(), 0);
    const int stale = u.sock;
    u.ncu->Disconnect();
    ASSERT_TRUE(u.unit.WaitForClient(false, 2000));
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_EQ(::dup2(pipeEnds[0], stale), stale);

    u.ncu->Disconnect();
    u.ncu.reset();
    EXPECT_NE(::fcntl(stale, F_GETFD), -1) << "another file's descriptor was closed";
    ::close(stale);
    if (pipeEnds[0] != stale) ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(NcuStream, RequestWaitGivesTheSameResultForEveryCut) {
    // The wait is for the reply to request 5. Whatever came before it on the stream
    // (a late reply to request 4) is passed over, and the bytes behind it are read
    // on, however the transport cut them.
    struct Case {
        const char* what;
        Bytes stream;
        int result;
        int32_t errorNumber;
        Bytes data;
    };
    const Case cases[] = {
        {"late reply, then the awaited one", Join({Message(4, 0, {0xEE, 0xEE, 0xEE}), Message(5, 0, {0xA1, 0xA2})}),
         2, 0, {0xA1, 0xA2}},
        {"late header-only reply, then the awaited one", Join({Message(4, 0, {}), Message(5, 0, {0xA1, 0xA2})}), 2, 0,
         {0xA1, 0xA2}},
        {"two late replies, then the awaited header-only one",
         Join({Message(3, 0, {0xE1}), Message(4, 0, {0xE2, 0xE3}), Message(5, 0, {})}), 0, 0, {}},
        {"late reply, then the awaited one with error number 34 12",
         Join({Message(4, 0, {0xEE}), Message(5, 1, {0x34, 0x12})}), ncu_transfer::DeviceError, 4660, {}},
        {"late reply, then status 2", Join({Message(4, 0, {0xEE}), Message(5, 2, {})}), -9, -99, {}},
        // A late failure is no answer to this request either, whatever its status.
        {"late error number 01 00, then the awaited one",
         Join({Message(4, 1, {0x01, 0x00}), Message(5, 0, {0xA1, 0xA2})}), 2, 0, {0xA1, 0xA2}},
        {"late header-only status 2, then the awaited one", Join({Message(4, 2, {}), Message(5, 0, {0xA1})}), 1, 0,
         {0xA1}},
        {"late status 3 with data, then the awaited error number",
         Join({Message(4, 3, {0xEE}), Message(5, 1, {0x34, 0x12})}), ncu_transfer::DeviceError, 4660, {}},
        {"awaited reply with a header behind it", Join({Message(5, 0, {0xA1, 0xA2}), Message(9, 0, {})}), 2, 0,
         {0xA1, 0xA2}},
        // A header-only reply is whole, also with the next message right behind it
        // (only the unit's acknowledgement, its reply of the same sequence right
        // behind it in one read, is passed over: NcuTransfer.ReplyRules).
        {"awaited header-only reply with a message behind it", Join({Message(5, 0, {}), Message(9, 0, {0xEE})}), 0, 0,
         {}},
        {"awaited header-only status 2 with a message behind it", Join({Message(5, 2, {}), Message(9, 0, {0xEE})}),
         -9, -99, {}},
        {"late reply, then no mark", Join({Message(4, 0, {0xEE}), Bytes{0x02, 0x19, 0x00, 0x07}, Message(5, 0, {0xA1})}),
         ncu_transfer::BadReply, -99, {}},
    };
    auto ncu = std::make_unique<NCU_Class>();
    for (const Case& c : cases) {
        for (const std::vector<Bytes>& pieces : EveryCut(c.stream)) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << Describe(pieces));
            FedBytes source(pieces);
            int32_t err = -99;
            ASSERT_EQ(ncu->NcuWaitReply(source, 5, 1, &err), c.result);
            EXPECT_EQ(err, c.errorNumber);
            if (c.result >= 0) {
                EXPECT_EQ(Bytes(ncu->buffer + kNcuHeaderSize, ncu->buffer + kNcuHeaderSize + c.result), c.data);
            }
        }
    }
}

TEST(NcuStream, LoginWaitGivesTheSameResultForEveryCut) {
    // The login went out with sequence 0; an answer to something else may come first.
    struct Case {
        const char* what;
        Bytes stream;
        int result;
    };
    const Case cases[] = {
        {"late answer, then the login's", Join({Message(7, 0, {0xEE}), Message(0, 0, {}, NcuLogin)}), ncu_connect::OK},
        {"both together longer than the login's buffer",
         Join({Message(7, 0, Bytes(10, 0xEE)), Message(0, 0, {}, NcuLogin)}), ncu_connect::OK},
        {"late answer, then a refusal", Join({Message(7, 0, {}), Message(0, 1, {0x01, 0x00}, NcuLogin)}),
         ncu_connect::Refused},
        {"late answer, then status 2", Join({Message(7, 0, {0xEE}), Message(0, 2, {}, NcuLogin)}),
         ncu_connect::BadReply},
        {"late refusal of something else, then the login's answer",
         Join({Message(7, 1, {0x03, 0x00}), Message(0, 0, {}, NcuLogin)}), ncu_connect::OK},
        {"late status 2 of something else, then the login's answer",
         Join({Message(7, 2, {}), Message(0, 0, {}, NcuLogin)}), ncu_connect::OK},
        {"the login's header-only answer with a message behind it",
         Join({Message(0, 0, {}, NcuLogin), Message(7, 0, {0xEE})}), ncu_connect::OK},
        {"the login's header-only refusal with a message behind it",
         Join({Message(0, 2, {}, NcuLogin), Message(7, 0, {})}), ncu_connect::BadReply},
        {"late answer too long for the login's buffer", Join({Message(7, 0, Bytes(21, 0xEE)), Message(0, 0, {}, NcuLogin)}),
         ncu_connect::BadReply},
    };
    for (const Case& c : cases) {
        for (const std::vector<Bytes>& pieces : EveryCut(c.stream)) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << Describe(pieces));
            FedBytes source(pieces);
            ASSERT_EQ(NCU_Class::WaitLoginReply(source, 0, 1), c.result);
        }
    }
}

TEST(NcuTransfer, TimeOutsBeyond2To31MsStillWaitForTheReply) {
    // Seconds as large as the callers may pass: the login and the request still
    // wait for their late answers instead of giving up or overflowing.
    for (uint32_t seconds : {2147484u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seconds);
        UnitWithDevice u;
        sim::NcuFault late = Fault(sim::NcuFault::Late);
        late.delayMs = 200;
        u.unit.SetFault(late);
        EXPECT_EQ(u.ncu->Connect(&u.sock, "127.0.0.1", kCode, seconds), 0);
        u.unit.SetFault(late);
        uint8_t reply[4] = {};
        int32_t err = -99;
        const auto start = Clock::now();
        EXPECT_EQ(u.Initialize(reply, sizeof reply, &err, seconds), 2);
        EXPECT_GE(MsSince(start), 150);
    }
}
