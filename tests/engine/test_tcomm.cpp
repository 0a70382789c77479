// The serial port component over a pseudo-terminal: opening, settings, reads and
// writes, line queries, event dispatch on the user-interface thread, and closing
// while events are on their way.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "comm/LineSettings.h"
#include "comm/OutputDrainWatch.h"
#include "comm/SerialInputQueue.h"
#include "comm/TComm.h"
#include "comm/TCommEventThread.h"
#include "platform/PosixSerialPort.h"
#include "sim/SerialEventSource.h"
#include "support/CoreApp.h"
#include "support/Waiting.h"
#include "platform/MessageBoxes.h"

namespace {

// Lets the event loop run for a measuring window (events are delivered meanwhile).
void RunEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

speed_t OutputSpeed(const sim::SerialEventSource& device) {
    const termios t = device.LineSettings();
    return cfgetospeed(&t);
}

template <typename F>
std::string ThrownText(F&& f) {
    try {
        f();
    } catch (const ECommError& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

class TCommTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApp(); }

    void OpenOnDevice(TComm& c) {
        c.SetDeviceName(QString::fromStdString(device.SlavePath()));
        c.Open();
        ASSERT_TRUE(c.Enabled());
    }

    sim::SerialEventSource device;
    TComm comm;
};

// A file of its own that is no character device.
struct TempFile {
    std::string path;
    TempFile() {
        char name[] = "/tmp/zentrup-tcomm-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) ::close(fd);
        path = name;
    }
    ~TempFile() { std::remove(path.c_str()); }
};

}  // namespace

TEST_F(TCommTest, NamesThatDoNotOpenLeaveThePortClosedAndSilent) {
    TempFile regular;
    setenv("ZENTRUP_COM7", "/dev/zentrup-no-such-port", 1);
    const std::vector<std::string> names = {"/dev/zentrup-no-such-port", "Com7", "LPT1", regular.path, "/tmp"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        comm.SetDeviceName(QString::fromStdString(name));
        EXPECT_NO_THROW(comm.Open());
        EXPECT_FALSE(comm.Enabled());
        char buf[4] = {};
        EXPECT_EQ(comm.Read(buf, 4), -1);
        EXPECT_EQ(comm.Write("ab", 2), -1);
        EXPECT_EQ(comm.InQueCount(), -1);
        EXPECT_EQ(comm.OutQueCount(), -1);
        comm.PurgeIn();
        comm.PurgeOut();
        EXPECT_FALSE(comm.GetModemState(1));
        EXPECT_FALSE(comm.GetComState(1));
        const std::vector<std::function<void()>> lineSetters = {
            [&] { comm.SetDTRState(true); }, [&] { comm.SetRTSState(false); },
            [&] { comm.SetBREAKState(true); }, [&] { comm.SetXONState(true); },
            [&] { comm.EscapeComm(EscSetDtr); }};
        for (const auto& setter : lineSetters) EXPECT_EQ(ThrownText(setter), "Port not open (Error: -1)");
        EXPECT_NO_THROW(comm.Close());
    }
    unsetenv("ZENTRUP_COM7");
}

TEST_F(TCommTest, CharacterDeviceThatIsNoTerminalIsRefusedByItsSettings) {
    comm.SetDeviceName("/dev/null");
    EXPECT_EQ(ThrownText([&] { comm.Open(); }), "Error updating DataControlBlock (Error: 25)");
    EXPECT_TRUE(comm.Enabled());  // open without an event thread: Close only closes it
    comm.Close();
    EXPECT_FALSE(comm.Enabled());
}

TEST_F(TCommTest, ComNameResolvesOpensExclusivelyAndClosesOnce) {
    setenv("ZENTRUP_COM9", device.SlavePath().c_str(), 1);
    comm.SetDeviceName("Com9");
    comm.Open();
    unsetenv("ZENTRUP_COM9");
    ASSERT_TRUE(comm.Enabled());

    EXPECT_EQ(ThrownText([&] { comm.Open(); }), "Port already assigned (open) (Error: -1)");
    EXPECT_EQ(ThrownText([&] { comm.CheckOpen(); }), "Port already assigned (open) (Error: -1)");
    EXPECT_TRUE(comm.Enabled());

    {
        TComm second;  // the port is not shared, not even within this program
        second.SetDeviceName(QString::fromStdString(device.SlavePath()));
        EXPECT_NO_THROW(second.Open());
        EXPECT_FALSE(second.Enabled());
    }

    comm.Close();
    EXPECT_FALSE(comm.Enabled());
    EXPECT_NO_THROW(comm.Close());
    EXPECT_NO_THROW(comm.CheckOpen());

    {
        auto reopened = std::make_unique<TComm>();
        OpenOnDevice(*reopened);
        reopened.reset();  // the destructor closes: the port is free again
    }
    OpenOnDevice(comm);
}

// The link's port and the component open a device the same way: a port the one
// holds is refused by the other, and the refused open leaves the holder's port as
// it was (still exclusive).
TEST_F(TCommTest, APortHeldByTheLinkIsRefusedAndStaysExclusive) {
    // The terminal's exclusive mode, asked through a descriptor of its own.
    auto exclusive = [&] {
        const int probe = ::open(device.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        int on = -1;
        if (probe >= 0) {
            ioctl(probe, TIOCGEXCL, &on);
            ::close(probe);
        }
        return on;
    };
    {
        PosixSerialPort link;
        ASSERT_TRUE(link.Open(device.SlavePath()));
        comm.SetDeviceName(QString::fromStdString(device.SlavePath()));
        EXPECT_NO_THROW(comm.Open());
        EXPECT_FALSE(comm.Enabled());
        EXPECT_EQ(exclusive(), 1);
    }
    OpenOnDevice(comm);
    PosixSerialPort link;
    EXPECT_FALSE(link.Open(device.SlavePath()));
    EXPECT_EQ(exclusive(), 1);
}

TEST_F(TCommTest, SettingsNeedingTheDeviceApplyAtOnceOthersWaitForClose) {
    comm.SetBaudRate(br19200);  // closed: stored only
    EXPECT_EQ(comm.BaudRate(), br19200);
    OpenOnDevice(comm);
    EXPECT_EQ(OutputSpeed(device), B19200);
    EXPECT_EQ(device.LineSettings().c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));

    // Ignored while open: the old value stays.
    const QString name = comm.DeviceName();
    comm.SetDeviceName("Com5");
    comm.SetReadBufSize(100);
    comm.SetWriteBufSize(100);
    comm.SetSuspendTime(77);
    comm.SetMonitorEvents({evRxChar});
    EXPECT_EQ(comm.DeviceName(), name);
    EXPECT_EQ(comm.ReadBufSize(), 4096);
    EXPECT_EQ(comm.WriteBufSize(), 2048);
    EXPECT_EQ(comm.SuspendTime(), 5u);
    EXPECT_TRUE(comm.MonitorEvents() == TCommEventTypes::All());

    // The same value applies nothing: a rate changed behind the component's back
    // stays until another setting is applied.
    termios changed = device.LineSettings();
    cfsetospeed(&changed, B1200);
    cfsetispeed(&changed, B1200);
    ASSERT_TRUE(device.SetLineSettings(changed));
    comm.SetBaudRate(br19200);
    EXPECT_EQ(OutputSpeed(device), B1200);
    comm.SetStopBits(sb20);
    EXPECT_EQ(OutputSpeed(device), B19200);
    EXPECT_TRUE(device.LineSettings().c_cflag & CSTOPB);
    comm.SetBaudRate(br57600);
    EXPECT_EQ(OutputSpeed(device), B57600);
    comm.SetBaudRate(br56000);  // no termios constant: set as the driver's custom rate
    EXPECT_NE(OutputSpeed(device), B57600);
    comm.SetBaudRate(br57600);
    EXPECT_EQ(OutputSpeed(device), B57600);
    comm.EventChars().SetXOnChar(0x01);
    EXPECT_EQ(device.LineSettings().c_cc[VSTART], 0x01);

    // What no line can do is refused with the system's error number; the value is
    // stored all the same, as every setting is.
    EXPECT_EQ(ThrownText([&] { comm.SetStopBits(sb15); }), "Error updating DataControlBlock (Error: 22)");
    EXPECT_EQ(comm.StopBits(), sb15);
    EXPECT_EQ(ThrownText([&] { comm.SetDataBits(da4); }), "Error updating DataControlBlock (Error: 22)");
}

TEST_F(TCommTest, ReadsAndWritesRawBytesWithTheOneSecondReadTimeout) {
    OpenOnDevice(comm);
    const std::string sent("\x11\x13\r\n\x00\xff$", 7);  // nothing is translated or eaten
    EXPECT_EQ(comm.Write(sent.data(), sent.size()), 7);
    EXPECT_EQ(device.Receive(7, 2000), sent);

    char buf[16] = {};
    EXPECT_EQ(comm.Read(buf, 0), 0);
    ASSERT_TRUE(device.Send(sent));
    EXPECT_TRUE(WaitUntil([&] { return comm.InQueCount() == 7; }));
    EXPECT_EQ(comm.Read(buf, 7), 7);
    EXPECT_EQ(std::string(buf, 7), sent);
    EXPECT_EQ(comm.InQueCount(), 0);
    EXPECT_EQ(comm.OutQueCount(), 0);

    // Fewer bytes than asked for: the read returns with them after one second.
    ASSERT_TRUE(device.Send("abc"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(comm.Read(buf, 10), 3);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(950));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_EQ(std::string(buf, 3), "abc");

    ASSERT_TRUE(device.Send("xyz"));
    EXPECT_TRUE(WaitUntil([&] { return comm.InQueCount() == 3; }));
    comm.PurgeIn();
    EXPECT_EQ(comm.InQueCount(), 0);
}

TEST_F(TCommTest, LineThatHangsUpFailsReadsAtOnceAndStillCloses) {
    OpenOnDevice(comm);
    ASSERT_TRUE(device.Send("ab"));
    ASSERT_TRUE(WaitUntil([&] { return comm.InQueCount() == 2; }));
    char buf[8];
    ASSERT_EQ(comm.Read(buf, 1), 1);  // the other byte now waits in the component
    device.Close();                   // the cable is pulled
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(comm.Read(buf, 8), 1);  // what had arrived, without waiting out the second
    EXPECT_EQ(buf[0], 'b');
    EXPECT_EQ(comm.Read(buf, 8), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(comm.Write("x", 1), 0);
    comm.Close();
    EXPECT_FALSE(comm.Enabled());
}

TEST_F(TCommTest, LineQueriesOnAPortWithoutModemLines) {
    OpenOnDevice(comm);
    // A pseudo-terminal has no modem lines: every line reads off, setting one is no
    // failure, and nothing holds the output.
    for (int line : {0, 1, 2, 3, 4, 5}) EXPECT_FALSE(comm.GetModemState(line)) << line;
    for (int flag : {0, 9, -1}) EXPECT_EQ(comm.GetComState(flag), comm.GetComState(1)) << flag;
    EXPECT_FALSE(comm.GetComState(1));
    EXPECT_NO_THROW(comm.SetDTRState(true));
    EXPECT_NO_THROW(comm.SetRTSState(false));
    EXPECT_NO_THROW(comm.SetBREAKState(false));
    EXPECT_EQ(ThrownText([&] { comm.EscapeComm(EscResetDev); }), "EscapeCommFunction failure (Error: 22)");

    // XOFF as if received holds the output until XON.
    comm.SetXONState(false);
    EXPECT_TRUE(comm.GetComState(4));
    comm.SetXONState(true);
    EXPECT_FALSE(comm.GetComState(4));
    EXPECT_EQ(comm.Write("ok", 2), 2);
    EXPECT_EQ(device.Receive(2, 2000), "ok");
}

TEST_F(TCommTest, EventsFireOnTheOwningThreadInOrderWithComStatLast) {
    std::vector<std::string> fired;
    const auto uiThread = std::this_thread::get_id();
    unsigned long lastCount = 0;
    unsigned long lastMask = 0;
    COMSTAT lastStat;
    bool onUiThread = true;
    auto note = [&](const char* what) {
        onUiThread = onUiThread && std::this_thread::get_id() == uiThread;
        fired.push_back(what);
    };
    comm.OnRxChar = [&](QObject* sender, unsigned long count) {
        EXPECT_EQ(sender, &comm);
        lastCount = count;
        note("RxChar");
    };
    comm.OnRxFlag = [&](QObject*) { note("RxFlag"); };
    comm.OnTxEmpty = [&](QObject*) { note("TxEmpty"); };
    comm.OnComStatEvent = [&](QObject* sender, unsigned long status, COMSTAT stat) {
        EXPECT_EQ(sender, &comm);
        lastMask = status;
        lastStat = stat;
        note("ComStat");
    };
    comm.EventChars().SetEvtChar('\n');
    OpenOnDevice(comm);

    ASSERT_TRUE(device.Send("ping"));
    ASSERT_TRUE(WaitUntil([&] { return !fired.empty() && fired.back() == "ComStat" && lastStat.cbInQue == 4; }));
    for (size_t i = 0; i < fired.size(); ++i) EXPECT_EQ(fired[i], i % 2 ? "ComStat" : "RxChar") << i;
    EXPECT_EQ(lastCount, 4u);
    EXPECT_EQ(lastMask, static_cast<unsigned long>(EvMaskRxChar));
    EXPECT_EQ(lastStat.cbInQue, 4u);

    fired.clear();
    ASSERT_TRUE(device.Send("\n"));
    ASSERT_TRUE(device.SendEventChar('\n'));
    ASSERT_TRUE(WaitUntil([&] { return comm.InQueCount() == 6 && !fired.empty() && fired.back() == "ComStat"; }));
    EXPECT_EQ(fired[0], "RxChar");
    EXPECT_EQ(fired[1], "RxFlag");
    EXPECT_TRUE(lastMask & EvMaskRxFlag);

    fired.clear();
    char buf[8];
    EXPECT_EQ(comm.Read(buf, 6), 6);
    EXPECT_EQ(comm.Write("hi", 2), 2);
    ASSERT_TRUE(WaitUntil([&] { return !fired.empty() && fired.back() == "ComStat" && (lastMask & EvMaskTxEmpty); }));
    EXPECT_NE(std::find(fired.begin(), fired.end(), "TxEmpty"), fired.end());
    EXPECT_TRUE(onUiThread);
}

TEST_F(TCommTest, CharacterEventWithAnEmptyQueueFiresOnlyComStat) {
    int rxChar = 0;
    unsigned long rxMasks = 0;
    comm.OnRxChar = [&](QObject*, unsigned long) { ++rxChar; };
    comm.OnComStatEvent = [&](QObject*, unsigned long status, COMSTAT stat) {
        if (status & EvMaskRxChar) {
            rxMasks |= status;
            EXPECT_EQ(stat.cbInQue, 0u);
        }
    };
    OpenOnDevice(comm);
    ASSERT_TRUE(device.Send("abc"));
    char buf[3];
    ASSERT_EQ(comm.Read(buf, 3), 3);  // taken before the event reaches this thread
    ASSERT_TRUE(WaitUntil([&] { return (rxMasks & EvMaskRxChar) != 0; }));
    EXPECT_EQ(rxChar, 0);
}

TEST_F(TCommTest, FailingHandlerShowsItsMessageAndEventsGoOn) {
    RecordingMessageBoxes boxes;
    SetMessageBoxService(&boxes);
    int rxChar = 0;
    comm.OnRxChar = [&](QObject*, unsigned long count) {
        ++rxChar;
        char buf[16];
        comm.Read(buf, std::min<unsigned long>(count, sizeof buf));
        throw ECommError(kCommPortNotOpen, -1);
    };
    OpenOnDevice(comm);
    ASSERT_TRUE(device.Send("a"));
    ASSERT_TRUE(WaitUntil([&] { return rxChar == 1; }));
    ASSERT_TRUE(device.Send("b"));
    ASSERT_TRUE(WaitUntil([&] { return rxChar == 2; }));
    SetMessageBoxService(nullptr);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, "Port not open (Error: -1)");
}

TEST_F(TCommTest, HandlerThatClosesThePortEndsTheDispatch) {
    int comStat = 0;
    comm.OnRxChar = [&](QObject*, unsigned long) { comm.Close(); };
    comm.OnComStatEvent = [&](QObject*, unsigned long, COMSTAT) { ++comStat; };
    OpenOnDevice(comm);
    ASSERT_TRUE(device.Send("x"));
    ASSERT_TRUE(WaitUntil([&] { return !comm.Enabled(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(comStat, 0);
    OpenOnDevice(comm);  // and it opens again
}

// Open and close, from this thread and from handlers, while the device keeps sending
// and events are queued for this thread: no handler runs after Close, nothing is
// left behind (the sanitizers watch memory, the next open watches the port).
TEST_F(TCommTest, OpenCloseWhileEventsFire) {
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        while (sending) device.Send("0123456789abcdef");
    });

    int events = 0;
    bool closed = false;
    int afterClose = 0;
    int closeInHandler = 0;
    auto count = [&] {
        ++events;
        if (closed) ++afterClose;
    };
    comm.OnRxChar = [&](QObject*, unsigned long n) {
        count();
        char buf[256];
        comm.Read(buf, std::min<unsigned long>(n, sizeof buf));
        if (closeInHandler > 0 && --closeInHandler == 0) comm.Close();
    };
    comm.OnTxEmpty = [&](QObject*) { count(); };
    comm.OnComStatEvent = [&](QObject*, unsigned long, COMSTAT) { count(); };

    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        closed = false;
        closeInHandler = round % 3 == 0 ? 1 + round % 4 : 0;
        OpenOnDevice(comm);
        const int before = events;
        comm.Write("t", 1);
        ASSERT_TRUE(WaitUntil([&] { return events > before + 2 || !comm.Enabled(); }));
        comm.Close();
        closed = true;
        QCoreApplication::processEvents();  // runs every hand-off queued before Close
        ASSERT_EQ(afterClose, 0);
    }

    // A component destroyed with events on their way.
    for (int round = 0; round < 30; ++round) {
        auto doomed = std::make_unique<TComm>();
        int fired = 0;
        doomed->OnComStatEvent = [&](QObject*, unsigned long, COMSTAT) { ++fired; };
        OpenOnDevice(*doomed);
        ASSERT_TRUE(WaitUntil([&] { return fired > 0; }));
        doomed.reset();
        QCoreApplication::processEvents();
    }

    sending = false;
    sender.join();
    EXPECT_EQ(afterClose, 0);
}

TEST(OutputDrainWatch, LooksWhenTheBytesAreDueAndSeldomWhileHeld) {
    OutputDrainWatch watch;
    watch.Restart(1250);  // 9600 baud
    struct Look { int queued; int nextMs; };
    const Look looks[] = {
        {100, 125},                                // due when 100 bytes have left the line
        {40, 50},                                  // moving: due again
        {40, OutputDrainWatch::kHeldLookMs},       // not moved: held
        {40, OutputDrainWatch::kHeldLookMs},
        {1, 2},                                    // moving again
        {5000, OutputDrainWatch::kHeldLookMs},     // grew without a write: not moving
    };
    for (const auto& l : looks) EXPECT_EQ(watch.NextLookMs(l.queued), l.nextMs) << l.queued;
    watch.Restart(87);  // a new write starts afresh
    EXPECT_EQ(watch.NextLookMs(5000), 435);
    EXPECT_EQ(watch.NextLookMs(1000000), OutputDrainWatch::kHeldLookMs);
    watch.Restart(87);
    EXPECT_EQ(watch.NextLookMs(1000000), OutputDrainWatch::kLongestLookMs);
    EXPECT_EQ(watch.NextLookMs(3), 1);
}

// Output the other side holds (an XOFF, a peer that stopped taking bytes): the event
// thread has nothing to do but wait for it to move, and must not keep waking for it;
// once it drains, the transmit-empty event still comes.
TEST_F(TCommTest, HeldOutputLetsTheEventThreadSleepAndTxEmptyFollowsTheDrain) {
    const int fd = ::open(device.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    SerialInputQueue input;
    QObject uiContext;
    // A pseudo-terminal reports no bytes queued: the count stands in for a UART's.
    std::atomic<int> queued{10};
    std::mutex lookLock;
    std::condition_variable looked;
    int looks = 0;
    int txEmpty = 0;
    {
        TCommEventThread thread(fd, 5, TCommEventTypes::All(), input, &uiContext);
        thread.SetOutputCounter([&](int) {
            {
                std::lock_guard<std::mutex> lock(lookLock);
                ++looks;
            }
            looked.notify_all();
            return queued.load();
        });
        thread.SetCallback([&](TCommEventThread*, unsigned long mask) {
            if (mask & EvMaskTxEmpty) ++txEmpty;
        });
        thread.Start();
        thread.NotifyWritten(ByteTimeUs(br115200));  // ten bytes: due within a millisecond
        {
            // Looked when they were due, and again to find them held.
            std::unique_lock<std::mutex> lock(lookLock);
            ASSERT_TRUE(looked.wait_for(lock, std::chrono::seconds(5), [&] { return looks >= 3; }));
        }

        const uint64_t before = thread.WakeUps();
        RunEventLoopFor(1000);
        EXPECT_LE(thread.WakeUps() - before, 12u);
        EXPECT_EQ(txEmpty, 0);

        queued = 0;  // the other side takes the bytes
        EXPECT_TRUE(WaitUntil([&] { return txEmpty == 1; }, 2000));
        thread.Detach();
    }
    ::close(fd);
}
