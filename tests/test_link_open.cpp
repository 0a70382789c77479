// Opening and closing the device link, and the raw serial operations.
#include <gtest/gtest.h>

#include "support/Loopback.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "link/COM_Class.h"
#include "link/ResultCodes.h"
#include "platform/PortNames.h"

namespace {
// A pseudo-terminal pair: the link opens the slave, the test plays the device on the master.
struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        // O_NOCTTY keeps the pair from becoming the test's controlling terminal.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        // The slave cannot be opened until the master has been unlocked.
        unlockpt(master);
        // ptsname returns a shared static buffer, so the name is copied at once.
        slave = ptsname(master);
        termios t{};
        tcgetattr(master, &t);
        // Raw mode switches off echo and translation, so that bytes are not changed or sent back
        // by the terminal itself.
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
    ~Pty() { close(master); }
};

// Leaves linkMode alone, as a new link is already in serial mode. strncpy adds no terminator to a
// name that fills the room, so the copy stops one short and counts on the last byte being zero.
void SetPort(COM_Class& link, const std::string& name) {
    std::strncpy(link.portName, name.c_str(), sizeof link.portName - 1);
}
void SetIp(COM_Class& link, const char* ip, uint16_t port) {
    link.linkMode = LinkTcp;
    std::strncpy(link.ipAddress, ip, sizeof link.ipAddress - 1);
    link.tcpPort = port;
}
}  // namespace

// Each block uses a fresh link and provokes one failure. Where the open flag is checked too, it
// must be 0 after the failed Open.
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
        // The terminal itself exists and can be opened, so this failure comes from the line
        // settings and has a code of its own.
        EXPECT_EQ(link.Open(0), rc::LineSettingsFailed);
        EXPECT_EQ(link.serialOpen, 0u);
    }
    // Only a complete dotted IPv4 address will do: these are an empty text, a part above 255,
    // three parts, a trailing letter, and a host name, which is not looked up.
    for (const char* bad : {"", "256.1.1.1", "1.2.3", "127.0.0.1x", "localhost"}) {
        SCOPED_TRACE(bad);
        COM_Class link;
        SetIp(link, bad, 4660);
        EXPECT_EQ(link.Open(1000), rc::BadAddress);
        EXPECT_EQ(link.tcpOpen, 0);
    }
    {
        COM_Class link;
        // Nobody listens on this port, so the loopback interface refuses at once and the 5 s are
        // not used up.
        SetIp(link, "127.0.0.1", ClosedLoopbackPort());
        EXPECT_EQ(link.Open(5000), rc::ConnectRefused);
        EXPECT_EQ(link.tcpOpen, 0);
    }
    {
        COM_Class link;
        link.linkMode = 3;
        EXPECT_EQ(link.Open(0), rc::BadMode);
        // The mode is judged before the port: the same call on a closed serial link gives
        // PortNotOpen.
        EXPECT_EQ(link.TransactNarrow(1, 0, 0x65, 0, nullptr, 100), rc::BadMode);
    }
}

// The environment variable wins while it is set, whatever the case of "COM". Without it COM12
// becomes ttyS11, because COM names count from 1 and ttyS from 0; COM0 therefore has no
// counterpart and gives an empty name. A device path passes unchanged.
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
    // The name was resolved during Open, so the variable is no longer needed and must not leak
    // into other tests.
    unsetenv("ZENTRUP_COM3");

    // Raw mode: bytes pass untranslated both ways (CR, LF, XON/XOFF, DEL).
    const uint8_t special[] = {0x0D, 0x0A, 0x11, 0x13, 0x7F, 0x03, 0x00};
    ASSERT_EQ(link.WriteRaw(special, sizeof special), rc::OK);
    uint8_t got[16] = {};
    size_t n = 0;
    // One read may return part of the bytes, so it repeats until all seven are in.
    while (n < sizeof special) {
        ssize_t r = read(pty.master, got + n, sizeof got - n);
        ASSERT_GT(r, 0);
        n += static_cast<size_t>(r);
    }
    EXPECT_EQ(0, std::memcmp(got, special, sizeof special));

    ASSERT_EQ(write(pty.master, "0123456789", 10), 10);
    int waiting = 0;
    // Bytes written to the master may reach the slave a little later, so this polls for up to 200
    // rounds of about 1 ms.
    for (int i = 0; i < 200 && waiting < 10; ++i) {
        ioctl(link.serialHandle.fd(), FIONREAD, &waiting);
        if (waiting < 10) usleep(1000);
    }
    uint8_t small[5];
    EXPECT_EQ(link.ReadRaw(small, 5), rc::PortFailure);  // more waiting than fits: nothing read
    uint8_t all[10];
    EXPECT_EQ(link.ReadRaw(all, 10), 10);
    EXPECT_EQ(0, std::memcmp(all, "0123456789", 10));
    // 0 means that nothing is waiting, unlike the error codes for a closed or failing port.
    EXPECT_EQ(link.ReadRaw(all, 10), 0);

    // 1500 waiting bytes are flushed away.
    std::string junk(1500, 'x');
    ASSERT_EQ(write(pty.master, junk.data(), junk.size()), 1500);
    // `waiting` still holds 10 from the loop above, so this loop runs until all 1500 bytes are
    // reported.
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
    // sin_port is still 0, so the system picks a free port; getsockname reads it back for the
    // link.
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(server, 1);
    socklen_t len = sizeof a;
    getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);

    COM_Class link;
    SetIp(link, "127.0.0.1", ntohs(a.sin_port));
    // The connection completes in the listen queue, so Open can succeed before accept is called
    // and one thread is enough.
    ASSERT_EQ(link.Open(5000), rc::OK);
    int peer = accept(server, nullptr, nullptr);
    const uint8_t bytes[] = {'A', 'T', '\r'};
    // The two calls refuse a TCP link differently: SendRaw objects to the mode, WriteRaw to the
    // serial port not being open.
    EXPECT_EQ(link.SendRaw(3, bytes), rc::BadMode);
    EXPECT_EQ(link.WriteRaw(bytes, 3), rc::PortNotOpen);
    // Nothing reached the peer.
    timeval tv{0, 100000};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[8];
    // With the 100 ms limit set above, recv gives -1 when nothing came; a received byte would give
    // at least 1.
    EXPECT_LT(recv(peer, buf, sizeof buf, 0), 1);
    link.Close();
    EXPECT_EQ(link.tcpOpen, 0);
    close(peer);
    close(server);
}
