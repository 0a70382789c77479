// The network update's transfer without a window: the engine operation over a
// plain UDP socket on 127.0.0.1, talking to the simulated updater, with a host that
// records what the window would show.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "isp/NetworkTransfer.h"
#include "sim/UdpUpdater.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Firmware-like bytes.
Bytes Pattern(size_t n) {
    // The i / 251 term keeps 256-byte blocks from being equal: i * 7 alone repeats every 256
    // bytes. Byte 0 is 1, but byte 256 is 1792 + 1 + 1, which wraps to 2, so a block stored in
    // another block's place shows up when the images are compared.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251 + 1);
    return b;
}

// A channel on its own socket bound to 127.0.0.1, taking datagrams from the device's
// port only. Its ticks are 10 ms, so a lost acknowledgement costs half a second.
class LoopbackChannel : public DatagramChannel {
public:
    // device_ is kept in network byte order and serves three ends: where Send aims, which sender
    // Receive accepts, and the pattern for the local address in Open.
    explicit LoopbackChannel(uint16_t devicePort) {
        device_.sin_family = AF_INET;
        device_.sin_port = htons(devicePort);
        device_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~LoopbackChannel() override {
        if (fd_ >= 0) close(fd_);
    }

    bool Open(QString* error) override {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = device_;
        // Port 0 lets the kernel pick a free port; the family and the loopback address stay as
        // copied from the device's.
        local.sin_port = 0;
        // The test short-circuits, so bind is not tried on a failed socket and errno belongs to
        // the call that failed.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return true;
    }
    void Send(const Bytes& datagram, TraceMask secret) override {
        // The log is written before sendto and its result is not looked at, so the counts tell
        // what the transfer handed over, not what arrived.
        sent.push_back({datagram, secret});
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&device_), sizeof device_);
    }
    std::optional<Bytes> Receive(int ticks, const Answers& answers) override {
        using Clock = std::chrono::steady_clock;
        // One deadline covers the whole call: 50 ticks give 500 ms, however many unwanted
        // datagrams come in between.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ticks * kTestTickMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd_, POLLIN, 0};
            // A spent deadline must return before poll, because a negative timeout would make poll
            // wait without end. A time-out and a poll error both end as no answer.
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
            Bytes d(kReceiveLimit);
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Both sides are in network byte order, so they compare without conversion. A failed
            // read or another sender's datagram costs only the time already gone.
            if (n < 0 || from.sin_port != device_.sin_port || from.sin_addr.s_addr != device_.sin_addr.s_addr)
                continue;
            // The buffer is cut to the received length first, so the predicate can trust size().
            d.resize(static_cast<size_t>(n));
            // What the predicate refuses is dropped and the wait goes on; this is how a late
            // acknowledgement is passed over.
            if (answers(d)) return d;
        }
    }

    struct Sent {
        Bytes bytes;
        TraceMask secret;
    };
    std::vector<Sent> sent;

    size_t Count(uint8_t type) const {
        size_t n = 0;
        // A 0x65 datagram carries its type at byte 7, the others at byte 0. That first byte is
        // read without a length check, so logged datagrams must not be empty.
        for (const Sent& s : sent) n += (type == 0x65 ? s.bytes.size() > 7 && s.bytes[7] == 0x65 : s.bytes[0] == type);
        return n;
    }

private:
    static constexpr int kTestTickMs = 10;
    int fd_ = -1;
    sockaddr_in device_{};
};

class RecordingHost : public NetworkTransferHost {
public:
    MsgResult Box(const QString& text, const QString& caption, MsgIcon, MsgButtons) override {
        boxes.push_back(caption + ": " + text);
        return MsgResult::Ok;
    }
    void Progress(int percent) override { progress.push_back(percent); }
    // Only the last text is kept, so a test that runs several transfers has to clear it in
    // between.
    void LinkState(const QString& text) override { linkState = text; }
    void Pause(int) override {}  // the simulated device needs no time after the start
    void Idle() override {
        // The count is raised before the comparison: with 2 the second call sets stop, and the
        // default -1 is not met by a count that starts from 0.
        if (++idles == stopAfterIdles) stop = true;
    }
    bool StopRequested() const override { return stop; }

    std::vector<QString> boxes;
    std::vector<int> progress;
    QString linkState;
    int idles = 0;
    int stopAfterIdles = -1;
    bool stop = false;
};

sim::UdpFault Fault(sim::UdpFault::Kind kind, int type, size_t skip, size_t count) {
    sim::UdpFault f;
    f.kind = kind;
    f.type = type;
    f.skip = skip;
    f.count = count;
    return f;
}

class NetworkTransferTest : public ::testing::Test {
protected:
    // Each call builds a new request and transfer, but the channel, host and device live for the
    // whole test, so their records pile up unless cleared.
    NetworkTransfer::Outcome Run(const Bytes& image, const std::string& code = sim::kUdpDefaultConfirmationCode) {
        NetworkTransferRequest request;
        request.infoItem = info;
        request.image = image;
        request.confirmationCode = ConfirmationCodeFrom(code);
        request.caption = "fw.bin";
        return NetworkTransfer(channel, host, request).Run();
    }

    // The device must be declared before the channel, whose initializer calls device.Start() for
    // the port; members are built in declaration order.
    sim::UdpUpdater device;
    LoopbackChannel channel{device.Start()};
    RecordingHost host;
    const Bytes info = {0x01, 0x03, 'Q', 'J', '1', 0x03, 0x01, 0x07};
};

}  // namespace

TEST_F(NetworkTransferTest, TheImageArrivesWholeAndTheEndCarriesTheCodeMasked) {
    // 274 blocks: past block 255 the offset the blocks carry wraps.
    const Bytes image = Pattern(70000);
    device.SetConfirmationCode("ZQ7W2");
    EXPECT_EQ(Run(image, "ZQ7W2"), NetworkTransfer::Outcome::Succeeded);

    EXPECT_TRUE(device.Completed());
    EXPECT_EQ(device.Image(), image);
    EXPECT_EQ(device.InfoItem(), info);
    EXPECT_EQ(host.boxes, std::vector<QString>{"fw.bin: ROM Updata OK"});
    ASSERT_EQ(host.progress.size(), 276u);
    EXPECT_EQ(host.progress.front(), 0);
    EXPECT_EQ(host.progress.back(), 100);
    EXPECT_TRUE(host.linkState.isEmpty());

    // One start, one size, 274 blocks and one end. 273 full blocks hold 69888 bytes and the last
    // one 112. The exact sum also shows that nothing was repeated.
    ASSERT_EQ(channel.sent.size(), 1u + 1u + 274u + 1u);
    const LoopbackChannel::Sent& end = channel.sent.back();
    EXPECT_EQ(end.bytes, (Bytes{0x68, 'Z', 'Q', '7', 'W', '2'}));
    // The mask starts behind the type byte 0x68 and covers the five characters of the code.
    EXPECT_EQ(end.secret.from, 1u);
    EXPECT_EQ(end.secret.count, 5u);
    for (size_t i = 0; i + 1 < channel.sent.size(); ++i) EXPECT_EQ(channel.sent[i].secret.count, 0u) << i;

    // A device that wants another code refuses the end.
    channel.sent.clear();
    host.boxes.clear();
    // The device still expects ZQ7W2 from the first run, so only the code differs.
    EXPECT_EQ(Run(image, "KVISP"), NetworkTransfer::Outcome::EndFailed);
    EXPECT_FALSE(device.Completed());
    EXPECT_EQ(host.boxes, std::vector<QString>{"fw.bin: Upload error"});
}

TEST_F(NetworkTransferTest, FailedAcknowledgementsAreRetriedThreeTimesAndLateOnesPassedOver) {
    using K = sim::UdpFault::Kind;
    struct Case {
        const char* what;
        sim::UdpFault fault;
        NetworkTransfer::Outcome outcome;
        // Datagrams sent, repeats included.
        size_t sizes, blocks;
        QString linkState;
    };
    // Skip counts the acknowledgements that pass before the fault. Refusing block 1 three times
    // gives one send of block 0 and three of block 1, so 4; one lost acknowledgement adds one
    // repeat to the four blocks, so 5.
    const Case cases[] = {
        {"a lost acknowledgement of a block", Fault(K::Silent, 0x67, 2, 1), NetworkTransfer::Outcome::Succeeded, 1, 5,
         "waiting error"},
        {"a block refused three times", Fault(K::Status, 0x67, 1, 3), NetworkTransfer::Outcome::BlockFailed, 1, 4,
         "waiting error"},
        {"the size unanswered three times", Fault(K::Silent, 0x66, 0, 3), NetworkTransfer::Outcome::HeaderFailed, 3, 0,
         ""},
        // The copy of block 1's acknowledgement comes just ahead of block 2's.
        {"a duplicated acknowledgement", Fault(K::Duplicate, 0x67, 1, 1), NetworkTransfer::Outcome::Succeeded, 1, 4,
         ""},
        // Block 1's first acknowledgement comes behind the answer to its repeat, so
        // it reaches the wait of block 2.
        {"a delayed acknowledgement", Fault(K::Reorder, 0x67, 1, 1), NetworkTransfer::Outcome::Succeeded, 1, 5,
         "waiting error"},
    };
    const Bytes image = Pattern(1024);  // four blocks
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device.SetFault(c.fault);
        channel.sent.clear();
        host.boxes.clear();
        host.linkState.clear();
        EXPECT_EQ(Run(image), c.outcome);
        EXPECT_EQ(channel.Count(0x66), c.sizes);
        EXPECT_EQ(channel.Count(0x67), c.blocks);
        EXPECT_EQ(host.linkState, c.linkState);
        if (c.outcome == NetworkTransfer::Outcome::Succeeded) {
            EXPECT_TRUE(device.Completed());
            EXPECT_EQ(device.Image(), image);
        }
        // Success and failure alike are told in exactly one box.
        EXPECT_EQ(host.boxes.size(), 1u);
    }
}

TEST_F(NetworkTransferTest, AStopEndsTheTransferWithNothingMoreSentOrSaid) {
    // 2000 bytes would make eight blocks; stopping at the second idle call leaves two sent and no
    // end datagram.
    host.stopAfterIdles = 2;
    EXPECT_EQ(Run(Pattern(2000)), NetworkTransfer::Outcome::Stopped);
    EXPECT_EQ(channel.Count(0x67), 2u);
    EXPECT_EQ(channel.Count(0x68), 0u);
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(NetworkTransferTest, AChannelThatDoesNotOpenIsSaidInABox) {
    // Port 1 only fills the address: this Open makes no socket, so fd_ stays -1 and the destructor
    // has nothing to close.
    class Closed : public LoopbackChannel {
    public:
        using LoopbackChannel::LoopbackChannel;
        bool Open(QString* error) override {
            *error = "local port 3196: in use";
            return false;
        }
    } closed(1);
    NetworkTransferRequest request;
    request.image = Pattern(2000);
    EXPECT_EQ(NetworkTransfer(closed, host, request).Run(), NetworkTransfer::Outcome::ChannelUnavailable);
    EXPECT_EQ(host.boxes, std::vector<QString>{"ERROR: UDP error: local port 3196: in use"});
    EXPECT_TRUE(closed.sent.empty());
}
