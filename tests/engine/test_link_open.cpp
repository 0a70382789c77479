// Opening and closing the device link, and the raw serial operations.
#include <gtest/gtest.h>

#include "support/Loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "link/COM_Class.h"
#include "link/ResultCodes.h"
#include "platform/PortNames.h"

namespace {
using Clock = std::chrono::steady_clock;

// A pseudo-terminal pair: the link opens the slave, the test plays the device on the master.
struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        slave = ptsname(master);
        termios t{};
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
    ~Pty() { close(master); }
};

void SetPort(COM_Class& link, const std::string& name) {
    std::strncpy(link.portName, name.c_str(), sizeof link.portName - 1);
}
void SetIp(COM_Class& link, const char* ip, uint16_t port) {
    link.linkMode = LinkTcp;
    std::strncpy(link.ipAddress, ip, sizeof link.ipAddress - 1);
    link.tcpPort = port;
}

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}
}  // namespace

TEST(LinkOpen, FailuresThisMachineCanProduce) {
    {
        COM_Class link;
        SetPort(link, "/dev/zentrup-no-such-port");
        EXPECT_EQ(link.Open(0), rc::OpenFailed);
        EXPECT_EQ(link.serialOpen, 0u);
    }
    {
        COM_Class link;  // a regular file is not a serial port
        SetPort(link, "/etc/hostname");
        EXPECT_EQ(link.Open(0), rc::OpenFailed);
    }
    {
        Pty pty;
        COM_Class link;
        SetPort(link, pty.slave);
        link.baudRate = 12345;  // no such line rate
        EXPECT_EQ(link.Open(0), rc::LineSettingsFailed);
        EXPECT_EQ(link.serialOpen, 0u);
    }
    for (const char* bad : {"", "256.1.1.1", "1.2.3", "127.0.0.1x", "localhost"}) {
        SCOPED_TRACE(bad);
        COM_Class link;
        SetIp(link, bad, 4660);
        EXPECT_EQ(link.Open(1000), rc::BadAddress);
        EXPECT_EQ(link.tcpOpen, 0);
    }
    {
        COM_Class link;
        SetIp(link, "127.0.0.1", ClosedLoopbackPort());
        EXPECT_EQ(link.Open(5000), rc::ConnectRefused);
        EXPECT_EQ(link.tcpOpen, 0);
    }
    {
        COM_Class link;
        link.linkMode = 3;
        EXPECT_EQ(link.Open(0), rc::BadMode);
        EXPECT_EQ(link.TransactNarrow(1, 0, 0x65, 0, nullptr, 100), rc::BadMode);
    }
}

TEST(LinkOpen, ComNamesResolveThroughEnvironmentSettingsOrTtyS) {
    setenv("ZENTRUP_COM12", "/dev/pts/zentrup-test", 1);
    EXPECT_EQ(ResolveSerialPortName("COM12"), "/dev/pts/zentrup-test");
    EXPECT_EQ(ResolveSerialPortName("Com12"), "/dev/pts/zentrup-test");
    unsetenv("ZENTRUP_COM12");
    EXPECT_EQ(ResolveSerialPortName("COM12"), "/dev/ttyS11");
    EXPECT_EQ(ResolveSerialPortName("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(ResolveSerialPortName("COM0"), "");
    EXPECT_EQ(ResolveSerialPortName("LPT1"), "");
}

TEST(LinkOpen, SerialOpenCloseAndRawOperations) {
    Pty pty;
    setenv("ZENTRUP_COM3", pty.slave.c_str(), 1);
    COM_Class link;
    SetPort(link, "COM3");
    link.baudRate = 115200;
    ASSERT_EQ(link.Open(0), rc::OK);
    EXPECT_EQ(link.serialOpen, 1u);
    unsetenv("ZENTRUP_COM3");

    // Raw mode: bytes pass untranslated both ways (CR, LF, XON/XOFF, DEL).
    const uint8_t special[] = {0x0D, 0x0A, 0x11, 0x13, 0x7F, 0x03, 0x00};
    ASSERT_EQ(link.WriteRaw(special, sizeof special), rc::OK);
    uint8_t got[16] = {};
    size_t n = 0;
    while (n < sizeof special) {
        ssize_t r = read(pty.master, got + n, sizeof got - n);
        ASSERT_GT(r, 0);
        n += static_cast<size_t>(r);
    }
    EXPECT_EQ(0, std::memcmp(got, special, sizeof special));

    ASSERT_EQ(write(pty.master, "0123456789", 10), 10);
    int waiting = 0;
    for (int i = 0; i < 200 && waiting < 10; ++i) {
        ioctl(link.serialHandle.fd(), FIONREAD, &waiting);
        if (waiting < 10) usleep(1000);
    }
    uint8_t small[5];
    EXPECT_EQ(link.ReadRaw(small, 5), rc::PortFailure);  // more waiting than fits: nothing read
    uint8_t all[10];
    EXPECT_EQ(link.ReadRaw(all, 10), 10);
    EXPECT_EQ(0, std::memcmp(all, "0123456789", 10));
    EXPECT_EQ(link.ReadRaw(all, 10), 0);

    // 1500 waiting bytes are flushed away.
    std::string junk(1500, 'x');
    ASSERT_EQ(write(pty.master, junk.data(), junk.size()), 1500);
    for (int i = 0; i < 200 && waiting < 1500; ++i) {
        ioctl(link.serialHandle.fd(), FIONREAD, &waiting);
        if (waiting < 1500) usleep(1000);
    }
    EXPECT_EQ(link.FlushSerialInput(), rc::OK);
    EXPECT_EQ(link.ReadRaw(all, 10), 0);

    link.Close();
    link.Close();  // the second call does nothing
    EXPECT_EQ(link.serialOpen, 0u);
    EXPECT_EQ(link.WriteRaw(special, 1), rc::PortNotOpen);
    EXPECT_EQ(link.ReadRaw(all, 10), rc::PortNotOpen);
    EXPECT_EQ(link.FlushSerialInput(), rc::PortNotOpen);
    EXPECT_EQ(link.TransactNarrow(1, 0, 0x65, 0, nullptr, 100), rc::PortNotOpen);
}

TEST(LinkOpen, RawSerialOperationsOnATcpLink) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(server, 1);
    socklen_t len = sizeof a;
    getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);

    COM_Class link;
    SetIp(link, "127.0.0.1", ntohs(a.sin_port));
    ASSERT_EQ(link.Open(5000), rc::OK);
    int peer = accept(server, nullptr, nullptr);
    const uint8_t bytes[] = {'A', 'T', '\r'};
    EXPECT_EQ(link.SendRaw(3, bytes), rc::BadMode);
    EXPECT_EQ(link.WriteRaw(bytes, 3), rc::PortNotOpen);
    // Nothing reached the peer.
    timeval tv{0, 100000};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[8];
    EXPECT_LT(recv(peer, buf, sizeof buf, 0), 1);
    link.Close();
    EXPECT_EQ(link.tcpOpen, 0);
    close(peer);
    close(server);
}

TEST(LinkOpen, SerialCloseDropsOutputTheLineNeverTook) {
    // The device reads nothing, so the port's output queue fills and a write gives
    // up with bytes still queued. Closing must not wait for them (a serial driver
    // waits up to 30 s; a pseudo-terminal does not wait, but it shows whether the
    // queued bytes were dropped: the device side then gets only what it had taken
    // in before the close).
    Pty pty;
    COM_Class link;
    SetPort(link, pty.slave);
    ASSERT_EQ(link.Open(0), rc::OK);
    const std::vector<uint8_t> block(4096, 0x55);
    size_t accepted = 0;
    for (;;) {
        const ssize_t n = write(link.serialHandle.fd(), block.data(), block.size());
        if (n <= 0) break;
        accepted += static_cast<size_t>(n);
    }
    ASSERT_EQ(errno, EAGAIN);
    EXPECT_FALSE(link.serialHandle.WriteAll(block.data(), block.size(), 50));

    const auto start = Clock::now();
    link.Close();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(link.serialOpen, 0u);

    // Read the device side until it reports the closed port (EIO) or a deadline.
    size_t received = 0;
    std::vector<uint8_t> sink(4096);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        pollfd p{pty.master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(pty.master, sink.data(), sink.size());
        if (n <= 0) break;
        received += static_cast<size_t>(n);
    }
    EXPECT_LT(Clock::now(), deadline);
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, accepted);
}

TEST(LinkOpen, TcpConnectTimesOutWhenTheListenerTakesNoMore) {
    // A listener with a full accept queue drops further connection requests: the
    // connect neither completes nor fails within the time-out.
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(server, 0), 0);
    socklen_t len = sizeof a;
    getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> unaccepted;
    bool full = false;
    for (int i = 0; i < 8 && !full; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        unaccepted.push_back(fd);
        pollfd p{fd, POLLOUT, 0};
        full = poll(&p, 1, 500) == 0;  // still pending: the queue takes no more
    }
    ASSERT_TRUE(full);

    const int descriptors = OpenDescriptors();
    COM_Class link;
    SetIp(link, "127.0.0.1", ntohs(a.sin_port));
    const auto start = Clock::now();
    EXPECT_EQ(link.Open(300), rc::ConnectTimeout);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(link.tcpOpen, 0);
    EXPECT_EQ(OpenDescriptors(), descriptors);  // the socket it made is closed again

    for (int fd : unaccepted) close(fd);
    close(server);
}
