#include "isp/SharedDatagramSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/Interruption.h"
#include "platform/UniqueFd.h"
#include "platform/WireTrace.h"

namespace {

using Clock = std::chrono::steady_clock;

// A device as the socket tells senders apart: IPv4 address and port, network order.
using Sender = std::pair<uint32_t, uint16_t>;

Sender SenderOf(const sockaddr_in& a) { return {a.sin_addr.s_addr, a.sin_port}; }

bool IsLoopback(const in_addr& a) { return (ntohl(a.s_addr) >> 24) == 127; }

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A literal address as it is, else the first IPv4 address the name resolves to
// (the devices speak IPv4). The error texts are the window's.
bool Resolve(const QString& host, in_addr* out, QString* error) {
    const QString text = host.trimmed();
    if (text.isEmpty()) {
        *error = "no remote host";
        return false;
    }
    const QByteArray name = text.toUtf8();
    if (inet_pton(AF_INET, name.constData(), out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || !found) {
        *error = QString("unknown host \"%1\"").arg(text);
        return false;
    }
    *out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

}  // namespace

// What one open channel receives: the datagrams of its device that arrived during
// its current wait, counted from the send before it: a device that answers before
// the wait has begun answers that wait, as its answer would wait in the socket for
// a single update. Guarded by the core's mutex.
struct SharedDatagramSocket::Inbox {
    std::condition_variable arrived;
    std::deque<std::vector<uint8_t>> datagrams;
    bool waiting = false;  // from a send to the end of the wait after it
    bool stopped = false;
};

struct SharedDatagramSocket::Core {
    const uint16_t requestedPort;
    const int tickMs;

    mutable std::mutex mu;
    UniqueFd socket;
    UniqueFd wake;  // an eventfd that ends the receiving thread's poll
    bool loopbackOnly = false;
    uint16_t port = 0;
    bool closed = false;
    bool ending = false;  // the receiving thread is to end
    std::map<Sender, SharedDatagramSocket::Inbox*> inboxes;
    size_t strays = 0;
    std::thread receiver;
    // Whether the receiving thread's poll watches the descriptor of a stop asked
    // for from outside, so it wakes every wait when one comes.
    std::atomic<bool> stopWatched{false};

    Core(uint16_t localPort, int tick) : requestedPort(localPort), tickMs(std::max(tick, 1)) {}

    // Binds the socket for the first channel and starts the receiving thread.
    bool BindLocked(bool loopback, QString* error) {
        UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        UniqueFd w(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!s || !w) {
            *error = QString("local port %1: %2").arg(requestedPort).arg(ErrnoText(errno));
            return false;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(requestedPort);
        local.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
        socklen_t length = sizeof local;
        if (::bind(s.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            *error = QString("local port %1: %2").arg(requestedPort).arg(ErrnoText(errno));
            return false;
        }
        socket = std::move(s);
        wake = std::move(w);
        loopbackOnly = loopback;
        port = ntohs(local.sin_port);
        receiver = std::thread([this] { Receive(); });
        return true;
    }

    bool Register(const sockaddr_in& device, Inbox* inbox, QString* error) {
        std::lock_guard<std::mutex> lock(mu);
        if (closed) {
            *error = "the update port is closed";
            return false;
        }
        const bool loopback = IsLoopback(device.sin_addr);
        if (!socket && !BindLocked(loopback, error)) return false;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &device.sin_addr, text, sizeof text);
        const QString name = QString("%1:%2").arg(text).arg(ntohs(device.sin_port));
        // Bound to the loopback address, the port cannot reach another machine.
        if (loopbackOnly && !loopback) {
            *error = QString("local port %1 serves this machine only, not %2").arg(port).arg(name);
            return false;
        }
        // Two updates of one device would take each other's acknowledgements.
        if (!inboxes.emplace(SenderOf(device), inbox).second) {
            *error = QString("%1 is being updated already").arg(name);
            return false;
        }
        return true;
    }

    void Unregister(const sockaddr_in& device, Inbox* inbox) {
        std::lock_guard<std::mutex> lock(mu);
        const auto it = inboxes.find(SenderOf(device));
        if (it != inboxes.end() && it->second == inbox) inboxes.erase(it);
    }

    void WakeAllLocked() {
        for (auto& [sender, inbox] : inboxes) inbox->arrived.notify_all();
    }

    // The receiving thread: sleeps in poll() until a datagram, the end or a stop
    // asked for from outside comes.
    void Receive() {
        std::vector<uint8_t> buffer(65536);
        bool stopSeen = false;
        for (;;) {
            const int stopFd = stopSeen ? -1 : interruption::WakeFd();
            stopWatched.store(stopFd >= 0);
            pollfd fds[3] = {{socket.Get(), POLLIN, 0}, {wake.Get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                std::lock_guard<std::mutex> lock(mu);
                if (ending) return;
                uint64_t count;
                [[maybe_unused]] const ssize_t n = ::read(wake.Get(), &count, sizeof count);
            }
            // The stop's descriptor stays readable: it is watched until it fired once.
            if ((fds[2].revents & POLLIN) || (!stopSeen && interruption::Requested())) {
                stopSeen = true;
                std::lock_guard<std::mutex> lock(mu);
                WakeAllLocked();
            }
            if (fds[0].revents & (POLLIN | POLLERR)) ReadAll(buffer);
        }
        // A failed poll: every wait ends from here on at its deadline.
    }

    void ReadAll(std::vector<uint8_t>& buffer) {
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n =
                ::recvfrom(socket.Get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0 && (errno == EINTR || errno == ECONNREFUSED)) continue;
            if (n < 0) return;  // EAGAIN: nothing more for now
            wire_trace::Received(TraceChannel::Udp, buffer.data(), static_cast<size_t>(n));
            std::lock_guard<std::mutex> lock(mu);
            const auto it = from.sin_family == AF_INET ? inboxes.find(SenderOf(from)) : inboxes.end();
            if (it == inboxes.end()) {
                ++strays;
                continue;
            }
            // Only a wait takes an answer; one that arrives between waits is dropped.
            Inbox& inbox = *it->second;
            if (!inbox.waiting || inbox.stopped) continue;
            const size_t kept = std::min(static_cast<size_t>(n), DatagramChannel::kReceiveLimit);
            inbox.datagrams.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(kept));
            inbox.arrived.notify_all();
        }
    }

    void Close() {
        {
            std::lock_guard<std::mutex> lock(mu);
            closed = true;
            ending = true;
            WakeAllLocked();
            if (wake) {
                const uint64_t one = 1;
                [[maybe_unused]] const ssize_t n = ::write(wake.Get(), &one, sizeof one);
            }
        }
        if (receiver.joinable()) receiver.join();
        std::lock_guard<std::mutex> lock(mu);
        socket.Reset();
        wake.Reset();
    }
};

namespace {

class SharedSocketChannel : public StoppableDatagramChannel {
public:
    SharedSocketChannel(std::shared_ptr<SharedDatagramSocket::Core> core, QString address, uint16_t port)
        : core_(std::move(core)), address_(std::move(address)), port_(port) {}
    ~SharedSocketChannel() override {
        if (open_) core_->Unregister(device_, &inbox_);
    }
    SharedSocketChannel(const SharedSocketChannel&) = delete;
    SharedSocketChannel& operator=(const SharedSocketChannel&) = delete;

    bool Open(QString* error) override {
        if (open_) return true;
        device_ = {};
        device_.sin_family = AF_INET;
        device_.sin_port = htons(port_);
        if (!Resolve(address_, &device_.sin_addr, error)) return false;
        open_ = core_->Register(device_, &inbox_, error);
        return open_;
    }

    void Send(const std::vector<uint8_t>& datagram, TraceMask secret) override {
        // After a stop, nothing more goes to the device.
        if (!open_ || stopped_.load() || interruption::Requested()) return;
        // Locked, so the socket cannot close under the send; a datagram socket that
        // never blocks holds the lock for a moment only.
        ssize_t n;
        {
            std::lock_guard<std::mutex> lock(core_->mu);
            if (core_->closed) return;
            // What came before this datagram answers nothing of it.
            inbox_.datagrams.clear();
            inbox_.waiting = true;
            do n = ::sendto(core_->socket.Get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&device_), sizeof device_);
            while (n < 0 && errno == EINTR);
        }
        // A datagram the system refuses is simply not acknowledged: the wait decides.
        if (n > 0) wire_trace::Sent(TraceChannel::Udp, datagram.data(), static_cast<size_t>(n), secret);
    }

    std::optional<std::vector<uint8_t>> Receive(int ticks, const Answers& answers) override {
        if (!open_) return std::nullopt;
        SharedDatagramSocket::Core& core = *core_;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(int64_t{ticks} * core.tickMs);
        std::unique_lock<std::mutex> lock(core.mu);
        inbox_.waiting = true;
        std::optional<std::vector<uint8_t>> answer;
        while (ticks > 0) {
            if (Ended()) break;
            if (!inbox_.datagrams.empty()) {
                std::vector<uint8_t> datagram = std::move(inbox_.datagrams.front());
                inbox_.datagrams.pop_front();
                // A datagram that came with the last tick is too late.
                if (Clock::now() >= deadline) break;
                lock.unlock();
                const bool taken = answers(datagram);
                lock.lock();
                if (taken) {
                    answer = std::move(datagram);
                    break;
                }
                continue;
            }
            // The receiving thread wakes every wait when a stop is asked for from
            // outside. While it cannot watch the stop's descriptor (none made yet),
            // the wait looks once every tick, as the window's does.
            Clock::time_point until = deadline;
            if (!core.stopWatched.load())
                until = std::min(deadline, Clock::now() + std::chrono::milliseconds(core.tickMs));
            if (inbox_.arrived.wait_until(lock, until) == std::cv_status::timeout && Clock::now() >= deadline) break;
        }
        inbox_.waiting = false;
        inbox_.datagrams.clear();
        if (Ended()) return std::nullopt;
        return answer;
    }

    void Stop() override {
        stopped_.store(true);
        std::lock_guard<std::mutex> lock(core_->mu);
        inbox_.stopped = true;
        inbox_.arrived.notify_all();
    }

private:
    // With the core locked: the wait is over whatever arrives.
    bool Ended() const { return inbox_.stopped || core_->closed || interruption::Requested(); }

    std::shared_ptr<SharedDatagramSocket::Core> core_;
    const QString address_;
    const uint16_t port_;
    sockaddr_in device_{};
    bool open_ = false;
    std::atomic<bool> stopped_{false};
    SharedDatagramSocket::Inbox inbox_;
};

}  // namespace

SharedDatagramSocket::SharedDatagramSocket(uint16_t localPort, int tickMs)
    : core_(std::make_shared<Core>(localPort, tickMs)) {}

SharedDatagramSocket::~SharedDatagramSocket() { core_->Close(); }

std::unique_ptr<StoppableDatagramChannel> SharedDatagramSocket::ChannelTo(QString address, uint16_t port) {
    return std::make_unique<SharedSocketChannel>(core_, std::move(address), port);
}

uint16_t SharedDatagramSocket::LocalPort() const {
    std::lock_guard<std::mutex> lock(core_->mu);
    return core_->port;
}

size_t SharedDatagramSocket::StrayDatagrams() const {
    std::lock_guard<std::mutex> lock(core_->mu);
    return core_->strays;
}
