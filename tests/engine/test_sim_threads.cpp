// The simulated devices' own threads: an exception inside one (here a device
// handler a test gave it that throws) ends that device, not the test program. The
// device records why, closes its connection so the tool sees it go, and serves
// again once it is stopped and started.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ncu/NCU_Class.h"
#include "ncu/NcuMessage.h"
#include "ncu/RelayBlock.h"
#include "platform/UniqueFd.h"
#include "sim/BootLoaderDevice.h"
#include "sim/FrameCodec.h"
#include "sim/FrameDevice.h"
#include "sim/NcuUnit.h"
#include "sim/Simulator.h"

namespace {

constexpr char kWhy[] = "handler failed on purpose";
constexpr int kDeadlineMs = 5000;

std::optional<sim::Reply> Throwing(const sim::Request&) { throw std::runtime_error(kWhy); }

UniqueFd ConnectLoopback(uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return UniqueFd();
    return fd;
}

// What became of one request.
enum class Outcome { Answered, Gone, Nothing };

// Sends the initialize command to device 1 and waits, at most the deadline, for
// its answer or for the device's end of the connection to close.
Outcome Request(uint16_t port) {
    UniqueFd client = ConnectLoopback(port);
    if (!client) return Outcome::Nothing;
    sim::Request req;
    req.command = 1;
    req.sub = 0x63;
    req.data = {0x63};
    const std::vector<uint8_t> frame = sim::EncodeRequest(req);
    if (::send(client.Get(), frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
        return Outcome::Nothing;
    pollfd p{client.Get(), POLLIN, 0};
    if (::poll(&p, 1, kDeadlineMs) <= 0) return Outcome::Nothing;
    uint8_t bytes[256];
    // Nothing to read: closed, or reset by the closing device.
    return ::recv(client.Get(), bytes, sizeof bytes, 0) > 0 ? Outcome::Answered : Outcome::Gone;
}

// The same command relayed through a network control unit.
Outcome Relay(uint16_t port) {
    NCU_Class ncu;
    ncu.port = port;
    int sock = -1;
    if (ncu.Connect(&sock, "127.0.0.1", sim::kNcuDefaultAccessCode, 5) != 0) return Outcome::Nothing;
    const uint8_t data[] = {0x63};
    const std::vector<uint8_t> block = BuildRelayBlock(1, kRelayWaitShort, 0x63, data, sizeof data);
    uint8_t reply[16];
    int32_t errorNumber = 0;
    const int r = ncu.Transfer(sock, NcuRelayCommand, static_cast<uint32_t>(block.size()), block.data(), reply,
                               sizeof reply, 5, &errorNumber);
    if (r >= 0) return Outcome::Answered;
    return r == ncu_transfer::Closed || r == ncu_transfer::ReceiveError ? Outcome::Gone : Outcome::Nothing;
}

// One kind of simulated device, driven the same way by the test below.
struct DeviceCase {
    const char* what;
    std::function<uint16_t(bool throwing)> start;  // the TCP port
    std::function<Outcome(uint16_t)> request;
    std::function<std::string()> lastError;
    std::function<void()> stop;
};

}  // namespace

TEST(SimThreads, AnExceptionStopsOnlyThatDeviceWhichServesAgainAfterARestart) {
    sim::Simulator simulator;
    sim::BootLoaderDevice bootLoader;
    sim::NcuUnit unit;
    auto frameDevice = [](bool throwing) {
        sim::FrameDevice d;
        if (throwing) d.handler = Throwing;
        return d;
    };
    const std::vector<DeviceCase> cases = {
        {"frame device",
         [&](bool throwing) {
             simulator.WithDevice([&](sim::FrameDevice& d) { d = frameDevice(throwing); });
             return simulator.StartTcp();
         },
         Request, [&] { return simulator.LastError(); }, [&] { simulator.Stop(); }},
        {"boot loader",
         [&](bool throwing) {
             if (throwing) bootLoader.SetOtherRequestHandler(Throwing);
             else bootLoader.SetOtherRequestHandler([](const sim::Request& r) { return sim::FrameDevice().Answer(r); });
             return bootLoader.StartTcp();
         },
         Request, [&] { return bootLoader.LastError(); }, [&] { bootLoader.Stop(); }},
        {"network control unit",
         [&](bool throwing) {
             unit.WithDevices([&](std::vector<sim::FrameDevice>& devices) { devices = {frameDevice(throwing)}; });
             return unit.Start();
         },
         Relay, [&] { return unit.LastError(); }, [&] { unit.Stop(); }},
    };

    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t port = c.start(true);
        EXPECT_EQ(c.request(port), Outcome::Gone);
        EXPECT_EQ(c.lastError(), kWhy);
        // The device is gone, not merely silent: nobody takes a new connection.
        EXPECT_FALSE(ConnectLoopback(port));

        c.stop();
        const uint16_t again = c.start(false);
        EXPECT_EQ(c.lastError(), "");
        EXPECT_EQ(c.request(again), Outcome::Answered);
        c.stop();
    }
}
