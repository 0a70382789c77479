// Several network updates at once over one shared local port: eight simulated
// updaters on 127.0.0.2 ... 127.0.0.9 share one device port, the way real devices
// at different addresses do, and every acknowledgement comes back to the tool's one
// port. Each update must take only its own device's answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "isp/ParallelNetworkUpdates.h"
#include "isp/SharedDatagramSocket.h"
#include "isp/UpdateDatagrams.h"
#include "platform/Pause.h"
#include "platform/UniqueFd.h"
#include "sim/UdpUpdater.h"
#include "support/Images.h"
#include "support/QStringPrinter.h"

namespace {
using Bytes = std::vector<uint8_t>;
using Outcome = NetworkTransfer::Outcome;
using std::chrono::milliseconds;

// The waits count ticks of 10 ms, so a device that stays silent costs half a second
// per datagram instead of five.
constexpr int kTestTickMs = 10;

std::string Address(int i) { return "127.0.0." + std::to_string(2 + i); }

sockaddr_in Loopback(const std::string& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// Updaters on 127.0.0.2, 127.0.0.3, ... all on one port.
struct Devices {
    explicit Devices(int count) {
        for (int attempt = 0; attempt < 5 && all.empty(); ++attempt) {
            try {
                for (int i = 0; i < count; ++i) {
                    all.push_back(std::make_unique<sim::UdpUpdater>());
                    port = all.back()->Start(port, Address(i));
                }
            } catch (const std::exception&) {
                // Another program holds the port on one of the addresses: pick another.
                all.clear();
                port = 0;
            }
        }
    }
    sim::UdpUpdater& operator[](int i) { return *all[static_cast<size_t>(i)]; }

    std::vector<std::unique_ptr<sim::UdpUpdater>> all;
    uint16_t port = 0;
};

sim::UdpFault EveryTime(sim::UdpFault::Kind kind, int type) {
    sim::UdpFault f;
    f.kind = kind;
    f.type = type;
    f.count = 0;
    return f;
}

NetworkTransferRequest RequestFor(int i, size_t size) {
    NetworkTransferRequest r;
    r.infoItem = {0x01, 0x03, 'Q', 'J', static_cast<uint8_t>('0' + i)};
    r.image = Firmware(size, static_cast<uint8_t>(11 + i));
    r.confirmationCode = ConfirmationCodeFrom(sim::kUdpDefaultConfirmationCode);
    r.caption = QString("fw%1.bin").arg(i);
    return r;
}

// The jobs' results, and a wait for them with a deadline.
class Results {
public:
    std::function<void(const NetworkUpdateResult&)> For(int i) {
        return [this, i](const NetworkUpdateResult& r) {
            std::lock_guard<std::mutex> lock(mu_);
            results_[i] = r;
            changed_.notify_all();
        };
    }
    std::function<void(int)> ProgressOf(int i) {
        return [this, i](int percent) {
            std::lock_guard<std::mutex> lock(mu_);
            progress_[i] = percent;
            changed_.notify_all();
        };
    }
    bool WaitFor(size_t count, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mu_);
        return changed_.wait_for(lock, milliseconds(timeoutMs), [&] { return results_.size() >= count; });
    }
    // Waits until every job in [0, count) has reported progress above 0.
    bool WaitForProgress(int count, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mu_);
        return changed_.wait_for(lock, milliseconds(timeoutMs), [&] {
            for (int i = 0; i < count; ++i)
                if (progress_[i] <= 0) return false;
            return true;
        });
    }
    NetworkUpdateResult operator[](int i) {
        std::lock_guard<std::mutex> lock(mu_);
        return results_.at(i);
    }
    int Progress(int i) {
        std::lock_guard<std::mutex> lock(mu_);
        return progress_[i];
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::map<int, NetworkUpdateResult> results_;
    std::map<int, int> progress_;
};

// A stranger on 127.0.0.10, at the devices' port, sending the tool's port the very
// acknowledgements the devices would send, until it is stopped.
class Forger {
public:
    Forger(uint16_t devicePort, uint16_t toolPort, std::vector<Bytes> acks)
        : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), acks_(std::move(acks)) {
        const sockaddr_in self = Loopback("127.0.0.10", devicePort);
        bound_ = ::bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&self), sizeof self) == 0;
        const sockaddr_in tool = Loopback("127.0.0.1", toolPort);
        thread_ = std::thread([this, tool] {
            std::unique_lock<std::mutex> lock(mu_);
            // A burst every few milliseconds: the stranger's own pace.
            while (!stop_) {
                for (const Bytes& ack : acks_) {
                    if (::sendto(socket_.Get(), ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&tool),
                                 sizeof tool) > 0)
                        ++sent;
                }
                stopped_.wait_for(lock, milliseconds(3), [this] { return stop_; });
            }
        });
    }
    ~Forger() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }
    bool Bound() const { return bound_; }
    std::atomic<size_t> sent{0};

private:
    UniqueFd socket_;
    std::vector<Bytes> acks_;
    bool bound_ = false;
    std::mutex mu_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

// What a device answers to `datagram` when it takes it: status 0 and its first five bytes.
Bytes AckOf(const Bytes& datagram) {
    Bytes ack{0};
    ack.insert(ack.end(), datagram.begin(), datagram.begin() + std::min<size_t>(datagram.size(), 5));
    return ack;
}

class ParallelNetworkUpdatesTest : public ::testing::Test {
protected:
    void SetUp() override { SetPauseScale(0); }  // the pause after the start is the devices' own
    void TearDown() override { SetPauseScale(1); }
};

}  // namespace

TEST_F(ParallelNetworkUpdatesTest, EightDevicesAtOnceTakeOnlyTheirOwnAnswers) {
    constexpr int kDevices = 8;
    constexpr int kSilent = 7;   // takes everything, acknowledges nothing
    constexpr int kRefusing = 6;  // refuses the size
    Devices devices(kDevices);
    ASSERT_EQ(devices.all.size(), static_cast<size_t>(kDevices));
    devices[kSilent].SetFault(EveryTime(sim::UdpFault::Silent, -1));
    devices[kRefusing].SetFault(EveryTime(sim::UdpFault::Status, sim::kUdpSizeType));

    SharedDatagramSocket socket(0, kTestTickMs);
    // A channel to nobody opens the shared port, so the stranger knows where to send.
    const std::unique_ptr<StoppableDatagramChannel> opener = socket.ChannelTo("127.0.0.11", devices.port);
    QString why;
    ASSERT_TRUE(opener->Open(&why)) << why.toStdString();

    std::vector<NetworkTransferRequest> requests;
    std::vector<Bytes> forged;
    for (int i = 0; i < kDevices; ++i) {
        requests.push_back(RequestFor(i, 2048 + 384 * static_cast<size_t>(i)));
        const NetworkTransferRequest& r = requests.back();
        forged.push_back(AckOf(BuildStartDatagram(r.infoItem.data(), r.infoItem.size())));
        forged.push_back(AckOf(BuildSizeDatagram(static_cast<uint32_t>(r.image.size()))));
        forged.push_back(AckOf(BuildBlockDatagram(0, r.image.data(), static_cast<uint32_t>(r.image.size()))));
        forged.push_back(AckOf(BuildEndDatagram(r.confirmationCode)));
    }
    Forger stranger(devices.port, socket.LocalPort(), forged);
    ASSERT_TRUE(stranger.Bound());

    Results results;
    {
        ParallelNetworkUpdates updates(socket);
        for (int i = 0; i < kDevices; ++i)
            updates.Start({QString::fromStdString(Address(i)), devices.port, requests[static_cast<size_t>(i)]},
                          results.ProgressOf(i), results.For(i));
        ASSERT_TRUE(results.WaitFor(kDevices, 30000));
        updates.WaitAll();
    }
    EXPECT_GT(stranger.sent.load(), 0u);
    EXPECT_GT(socket.StrayDatagrams(), 0u);

    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE("device " + Address(i));
        const NetworkTransferRequest& r = requests[static_cast<size_t>(i)];
        const NetworkUpdateResult result = results[i];
        // Every datagram a device saw came from the tool's one port.
        for (const sim::UdpDatagramEntry& e : devices[i].ReceivedDatagrams())
            EXPECT_EQ(e.peerPort, socket.LocalPort());
        if (i == kSilent) {
            // The stranger's copies of its acknowledgements are no answer from it.
            EXPECT_EQ(result.outcome, Outcome::HeaderFailed);
            EXPECT_FALSE(result.refused);
            EXPECT_EQ(result.said, r.caption + ": upload file header error");
            EXPECT_TRUE(result.failed);
            EXPECT_FALSE(devices[i].Completed());
        } else if (i == kRefusing) {
            EXPECT_EQ(result.outcome, Outcome::HeaderFailed);
            EXPECT_TRUE(result.refused);
            EXPECT_EQ(result.said, r.caption + ": upload file header error");
        } else {
            EXPECT_EQ(result.outcome, Outcome::Succeeded);
            EXPECT_FALSE(result.refused);
            EXPECT_EQ(result.said, r.caption + ": ROM Updata OK");
            EXPECT_FALSE(result.failed);
            EXPECT_TRUE(devices[i].Completed());
            EXPECT_EQ(devices[i].Image(), r.image);
            EXPECT_EQ(devices[i].InfoItem(), r.infoItem);
            EXPECT_EQ(results.Progress(i), 100);
        }
    }
}

TEST_F(ParallelNetworkUpdatesTest, StopAllEndsEveryTransferAtOnceAndFreesTheDevices) {
    constexpr int kDevices = 3;
    Devices devices(kDevices);
    ASSERT_EQ(devices.all.size(), static_cast<size_t>(kDevices));
    // Slow flash: a transfer of 40 blocks would take seconds.
    for (auto& d : devices.all) d->SetWriteDelay(100);

    // Real ticks: a stop must not wait for a time-out to run out.
    SharedDatagramSocket socket(0);
    Results results;
    ParallelNetworkUpdates updates(socket);
    for (int i = 0; i < kDevices; ++i)
        updates.Start({QString::fromStdString(Address(i)), devices.port, RequestFor(i, 40 * 256)},
                      results.ProgressOf(i), results.For(i));
    ASSERT_TRUE(results.WaitForProgress(kDevices, 10000));

    const auto stopped = std::chrono::steady_clock::now();
    updates.StopAll();
    ASSERT_TRUE(results.WaitFor(kDevices, 5000));
    updates.WaitAll();
    // Each ends within the block write it was waiting for, far from a 5 s time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, milliseconds(1000));
    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE("device " + Address(i));
        EXPECT_EQ(results[i].outcome, Outcome::Stopped);
        EXPECT_TRUE(results[i].said.isEmpty());
        EXPECT_FALSE(devices[i].Completed());
    }

    // The devices are free again: the same runner updates one of them whole.
    devices[0].SetWriteDelay(0);
    Results again;
    updates.Start({QString::fromStdString(Address(0)), devices.port, RequestFor(0, 1000)}, nullptr, again.For(0));
    ASSERT_TRUE(again.WaitFor(1, 10000));
    updates.WaitAll();
    EXPECT_EQ(again[0].outcome, Outcome::Succeeded);
    EXPECT_EQ(devices[0].Image(), RequestFor(0, 1000).image);
}

TEST_F(ParallelNetworkUpdatesTest, TheSharedPortsChannelsKeepToTheirDevice) {
    Devices devices(1);
    ASSERT_EQ(devices.all.size(), 1u);
    const QString device = QString::fromStdString(Address(0));
    auto socket = std::make_unique<SharedDatagramSocket>(0, kTestTickMs);
    const std::unique_ptr<StoppableDatagramChannel> channel = socket->ChannelTo(device, devices.port);
    QString why;
    ASSERT_TRUE(channel->Open(&why)) << why.toStdString();
    const uint16_t port = socket->LocalPort();
    ASSERT_NE(port, 0);

    // One device, one update: a second channel to it would take the first one's answers.
    const std::unique_ptr<StoppableDatagramChannel> twice = socket->ChannelTo(device, devices.port);
    EXPECT_FALSE(twice->Open(&why));
    EXPECT_EQ(why, device + QString(":%1 is being updated already").arg(devices.port));
    // A second program on the same local port is told so.
    SharedDatagramSocket other(port);
    const std::unique_ptr<StoppableDatagramChannel> elsewhere = other.ChannelTo(device, devices.port);
    EXPECT_FALSE(elsewhere->Open(&why));
    EXPECT_TRUE(why.startsWith(QString("local port %1: ").arg(port))) << why.toStdString();
    EXPECT_EQ(other.LocalPort(), 0);

    // The first answer `answers` takes counts; what it refuses is passed over.
    const Bytes start = BuildStartDatagram(nullptr, 0);
    channel->Send(start, {});
    channel->Send(BuildSizeDatagram(300), {});
    const auto sizeAck = [](const Bytes& d) { return d.size() > 1 && d[1] == sim::kUdpSizeType; };
    const std::optional<Bytes> ack = channel->Receive(500, sizeAck);
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(*ack, AckOf(BuildSizeDatagram(300)));

    // A wait on another thread ends when the channel is stopped, and when the socket
    // goes; neither waits out its ticks (100 s here).
    for (bool closeSocket : {false, true}) {
        SCOPED_TRACE(closeSocket ? "socket destroyed" : "channel stopped");
        const std::unique_ptr<StoppableDatagramChannel> waiting =
            socket->ChannelTo("127.0.0.12", devices.port);
        ASSERT_TRUE(waiting->Open(&why)) << why.toStdString();
        const auto any = [](const Bytes&) { return true; };
        std::promise<bool> answered;
        std::thread waiter([&] { answered.set_value(waiting->Receive(10000, any).has_value()); });
        if (closeSocket)
            socket.reset();
        else
            waiting->Stop();
        std::future<bool> result = answered.get_future();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        waiter.join();
        EXPECT_FALSE(result.get());
    }
    // A channel that outlives its socket sends nothing and receives nothing.
    channel->Send(start, {});
    EXPECT_FALSE(channel->Receive(1, [](const Bytes&) { return true; }).has_value());
}
