// The wire trace: its line format, that what it records is exactly what the other
// end received and sent on each channel, that secrets and every later echo of them
// are masked, that its file is its owner's only, and the --trace option of both
// programs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/TForm1.h"
#include "comm/TComm.h"
#include "isp/LoaderSerialLine.h"
#include "isp/LoaderTcpLine.h"
#include "ncu/NcuMessage.h"
#include "platform/SocketHelpers.h"
#include "platform/WireTrace.h"
#include "sim/NcuUnit.h"
#include "sim/SerialEventSource.h"
#include "sim/Simulator.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/Programs.h"
#include "support/QtApp.h"
#include "support/TraceFile.h"
#include "support/Waiting.h"
#include "support/Window.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }
// Takes the left side by value, so the result grows in a copy and neither operand changes. That
// lets tests build messages in a chain, such as header bytes, then text, then a closing zero.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Everything the simulated device received (sent) in order.
Bytes Concatenated(const std::vector<sim::TranscriptEntry>& transcript, sim::TranscriptEntry::Dir dir) {
    // Entry boundaries are dropped on purpose. The trace may cut the same stream into pieces at
    // other places, so only the joined bytes can be compared. The direction is the device's own:
    // what it Received is what the tool traces as TX.
    Bytes out;
    for (const auto& e : transcript)
        if (e.dir == dir) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    return out;
}

// The trace's lines without their time: "RX udp 00 68 ** ** ** **".
std::vector<std::string> LinesOf(const QString& path) {
    QFile f(path);
    // This has to be EXPECT, because ASSERT can't be used in a function that returns a value. If
    // the file doesn't open, the result is an empty list and the caller's comparison fails too.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    std::vector<std::string> out;
    // The split leaves an empty piece after the last newline, which is skipped. The cut is made
    // after the first space, so "0.000 TX serial 01" becomes "TX serial 01". A line with no space
    // is kept whole, because indexOf then gives -1.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty()) out.push_back(line.mid(line.indexOf(' ') + 1).toStdString());
    return out;
}

mode_t ModeOf(const QString& path) {
    // Zeroed first, so a failed stat yields mode 0, which can't pass for the expected 0600.
    struct stat st {};
    EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0) << path.toStdString();
    // Drops the file type bits and keeps the permissions with the setuid, setgid and sticky bits,
    // so an unexpected special bit would also fail a comparison with 0600.
    return st.st_mode & 07777;
}

// A file left by an earlier run, readable by everybody.
void WriteOldTrace(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The content matters: tests that later find the file empty, or without this line, know that
    // starting a trace truncated it.
    f.write("0.000 TX serial 01\n");
    f.close();
    // Set explicitly so that the starting mode is 0644 whatever the umask is. A failed ASSERT in
    // this helper returns from the helper alone; the calling test carries on.
    ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0644), 0);
}

// The usual umask for the test's span, so a file made without an explicit mode
// would be readable by others.
struct UsualUmask {
    // The umask belongs to the whole process and is inherited by child processes, so it also
    // governs files made by programs a test starts. With 022, a file created with 0666 ends up as
    // 0644. The object must be a named local: a temporary would restore the old value at once.
    mode_t before = ::umask(022);
    ~UsualUmask() { ::umask(before); }
};

// A loopback relay between the tool and a simulated unit that keeps every byte going
// each way, over as many connections as the tool opens one after another.
class RecordingRelay {
public:
    explicit RecordingRelay(uint16_t upstreamPort) : upstream_(upstreamPort) {
        // The address keeps port 0, so the system picks a free one, and getsockname then reads it
        // back for port(). The socket is already listening when the constructor returns, so a
        // client may connect before the thread has reached its first poll.
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::pipe2(stop_, O_CLOEXEC);
        // Started last, since Run uses the listening socket and the stop pipe without a lock. Both
        // must be in place before the thread exists.
        thread_ = std::thread([this] { Run(); });
    }
    // The byte written to the pipe is never read, so the pipe stays readable and wakes whichever
    // poll the thread is in, the one in Run or the one in Relay. The descriptors are closed after
    // the join; closing them earlier could leave the thread polling numbers that had been reused.
    ~RecordingRelay() {
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_[1], &b, 1);
        thread_.join();
        for (int fd : {listen_, stop_[0], stop_[1]}) ::close(fd);
    }
    uint16_t port() const { return port_; }
    // Returns a copy made under the lock, because the relay thread may still be appending. Bytes
    // are recorded before they are forwarded, so whatever an end has already received through the
    // relay is included.
    Bytes Up() const { std::lock_guard<std::mutex> l(m_); return up_; }
    Bytes Down() const { std::lock_guard<std::mutex> l(m_); return down_; }

private:
    // Serves one connection at a time. While Relay runs nothing is accepted, and a further client
    // waits in the listen queue until the current pair has ended.
    void Run() {
        for (;;) {
            pollfd w[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            ::poll(w, 2, -1);
            // Tested before accepting, so a stop request wins over a client that arrives at the
            // same moment.
            if (w[1].revents) return;
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(upstream_);
            // If the upstream connection fails, Relay isn't called and both sockets are closed
            // below, so the client sees its connection end and the loop waits for the next one. A
            // Relay result of true leads to the same place; false closes both and leaves the
            // thread.
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && !Relay(client, server)) {
                ::close(client);
                ::close(server);
                return;
            }
            ::close(client);
            ::close(server);
        }
    }
    // False when asked to stop.
    bool Relay(int client, int server) {
        for (;;) {
            pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            ::poll(p, 3, -1);
            if (p[2].revents) return false;
            for (int i = 0; i < 2; ++i) {
                // Hang-up and error events count as well as readable data. They go on to recv,
                // which then reports the end or the error.
                if (!p[i].revents) continue;
                uint8_t buf[4096];
                const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                // End of stream or an error on one side ends the pair. Run then closes both
                // sockets, which passes the disconnect on to the other end.
                if (n <= 0) return true;
                {
                    // The lock covers the append alone and is released before the send, which may
                    // block. Recording before sending means that a test which has seen an answer
                    // arrive will also find it in Down().
                    std::lock_guard<std::mutex> l(m_);
                    Bytes& into = i == 0 ? up_ : down_;
                    into.insert(into.end(), buf, buf + n);
                }
                ::send(i == 0 ? server : client, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
        }
    }

    uint16_t upstream_, port_ = 0;
    // stop_ is a pipe: the thread polls [0], the destructor writes to [1].
    int listen_ = -1, stop_[2] = {-1, -1};
    // Guards up_ and down_ alone; the other members the thread reads are set before it starts. It
    // is mutable so that the const getters can lock it.
    mutable std::mutex m_;
    Bytes up_, down_;
    std::thread thread_;
};


// A trace into a fresh file for each test.
class TraceFileTest : public testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so tests may rely on a
    // running trace. The trace is process-wide: the components under test write to it without
    // being handed it.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        tracePath = dir.filePath("trace.txt");
        std::string why;
        ASSERT_TRUE(wire_trace::Start(tracePath.toStdString(), &why)) << why;
    }
    // Runs before the fixture's members are destroyed, so the trace is stopped while its temporary
    // directory still exists.
    void TearDown() override { wire_trace::Stop(); }

    QTemporaryDir dir;
    QString tracePath;
};

class WireTraceTest : public TraceFileTest {
protected:
    // The order matters. Qt needs an application object before a window can be built, and the
    // trace is started before the form so that nothing the form sends can be missed.
    void SetUp() override {
        EnsureQtApp();
        SetPauseScale(0.05);
        TraceFileTest::SetUp();
        form = std::make_unique<TForm1>();
    }
    // Undoes SetUp in reverse: the form goes while the trace is still running. The pause scale is
    // shared by the process and must return to 1.0, or later tests would run with shortened
    // pauses.
    void TearDown() override {
        form.reset();
        TraceFileTest::TearDown();
        SetPauseScale(1.0);
    }

    // Read Version of device 6 through the unit behind `relay`, connecting first
    // and disconnecting after, as a person would.
    void ReadVersionThroughUnit(sim::NcuUnit& unit, uint16_t relayPort) {
        form->RadioGroup1->SetItemIndex(1);
        form->NCU_CheckBox->setChecked(true);
        form->IP->setEditText("127.0.0.1");
        form->ncu.port = relayPort;
        form->Device_ID->setText("6");
        // ConnectLink is a toggle. This call has to return 1 for a made connection; the same call
        // at the end of the helper disconnects. A failed ASSERT leaves just this helper, which is
        // why callers check HasFatalFailure afterwards.
        ASSERT_EQ(form->ConnectLink(), 1);
        form->ReadVersion(0);
        ASSERT_TRUE(unit.WaitForClient(false, 2000));
        form->ConnectLink();
    }

    // Declared before the service that points to it. Members are destroyed in reverse order, so
    // the service is gone before the object it refers to.
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    std::unique_ptr<TForm1> form;
};

// Its six characters are the count in the {2, 6} masks, and tests also spell out pieces of it,
// such as "41", "8257" and "825". A different code would need those changed too.
const std::string kAccessCode = sim::kNcuDefaultAccessCode;  // "418257"

}  // namespace

TEST(WireTraceFormat, LinesOfAtMost64BytesWithMaskedBytes) {
    // 130 bytes make lines of 64, 64 and 2. Each byte equals its index, so the hex shows the
    // position: the last line starts at 128, which is 80.
    Bytes bytes(130);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    std::vector<bool> masked(bytes.size(), false);
    for (size_t i = 62; i < 66; ++i) masked[i] = true;
    const std::string text =
        wire_trace::FormatLines("1.250 ", true, TraceChannel::Ncu, bytes.data(), bytes.size(), masked);
    std::vector<std::string> lines;
    // Collects only pieces that end in a newline, so a last line without one would be missed and
    // the count of three would fail.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 24), "1.250 TX ncu 00 01 02 03");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 8), "3D ** **");  // the mask goes on across the line end
    EXPECT_EQ(lines[1].substr(0, 19), "1.250 TX ncu ** ** ");
    EXPECT_EQ(lines[2], "1.250 TX ncu 80 81");
    // An empty mask vector is accepted for a non-empty record and masks nothing. The length
    // argument of 1 limits the output to the first byte.
    EXPECT_EQ(wire_trace::FormatLines("0.000 ", false, TraceChannel::Udp, bytes.data(), 1, {}), "0.000 RX udp 00\n");
}

TEST_F(TraceFileTest, EchoesOfASecretAreMaskedInEveryLaterRecord) {
    // One call to the trace. The mask is a start and a count within the bytes; it is used for sent
    // steps and ignored for received ones.
    struct Step {
        bool sent;
        TraceChannel channel;
        Bytes bytes;
        TraceMask mask;
    };
    // Two leading bytes put the code at offsets 2 to 7, which is the mask {2, 6}; the closing zero
    // at offset 8 stays visible.
    const Bytes login = Bytes{0x02, 0x19} + Of(kAccessCode) + Bytes{0x00};
    const Step sendLogin{true, TraceChannel::Ncu, login, {2, 6}};
    const Step sendEnd{true, TraceChannel::Udp, Bytes{0x68} + Of("KVISP"), {1, 5}};
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> lines;
    };
    // The threshold is a run of three consecutive bytes of a secret. In "KV-IS-SP" the runs are
    // two long, so all of it shows; "xVIS" has three and shows only the x. Runs continue over
    // records of the same channel and direction: "41" is already written in clear when "8257"
    // arrives, so masking starts at the 8, the third byte. The two-byte secret "AB" has its own
    // rule: in "xABA" the pair is masked and the lone A after it is not.
    const Case cases[] = {
        {"the acknowledgement echoes the end datagram's first five bytes",
         {sendEnd, {false, TraceChannel::Udp, Bytes{0x00, 0x68} + Of("KVIS"), {}}},
         {"TX udp 68 ** ** ** ** **", "RX udp 00 68 ** ** ** **"}},
        {"an echo on another channel, and in a later send",
         {sendLogin, {false, TraceChannel::Serial, Bytes{0x10} + Of(kAccessCode) + Bytes{0x11}, {}},
          {true, TraceChannel::Tcp, Of("x825y"), {}}},
         {"TX ncu 02 19 ** ** ** ** ** ** 00", "RX serial 10 ** ** ** ** ** ** 11", "TX tcp 78 ** ** ** 79"}},
        {"three bytes of a secret are masked, two are not",
         {sendEnd, {false, TraceChannel::Udp, Of("KV-IS-SP"), {}}, {false, TraceChannel::Udp, Of("xVIS"), {}}},
         {"TX udp 68 ** ** ** ** **", "RX udp 4B 56 2D 49 53 2D 53 50", "RX udp 78 ** ** **"}},
        {"an echo read in pieces is masked from its third byte on",
         {sendLogin, {false, TraceChannel::Ncu, Bytes{0x20} + Of("41"), {}},
          {false, TraceChannel::Ncu, Of("8257") + Bytes{0x21}, {}}, {false, TraceChannel::Ncu, Of("4"), {}},
          {false, TraceChannel::Ncu, Of("1"), {}}, {false, TraceChannel::Ncu, Of("8"), {}}},
         {"TX ncu 02 19 ** ** ** ** ** ** 00", "RX ncu 20 34 31", "RX ncu ** ** ** ** 21", "RX ncu 34", "RX ncu 31",
          "RX ncu **"}},
        {"pieces on another channel or in the other direction are no run",
         {sendLogin, {false, TraceChannel::Ncu, Of("41"), {}}, {false, TraceChannel::Tcp, Of("8"), {}},
          {true, TraceChannel::Ncu, Of("8"), {}}},
         {"TX ncu 02 19 ** ** ** ** ** ** 00", "RX ncu 34 31", "RX tcp 38", "TX ncu 38"}},
        {"a secret shorter than three bytes is masked where it comes whole",
         {{true, TraceChannel::Udp, Bytes{0x01} + Of("AB"), {1, 2}}, {false, TraceChannel::Udp, Of("xABA"), {}}},
         {"TX udp 01 ** **", "RX udp 78 ** ** 41"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        // Restarting without a stop empties the file and forgets the secrets and runs of the
        // previous case, so the cases don't depend on their order.
        ASSERT_TRUE(wire_trace::Start(tracePath.toStdString(), &why)) << why;
        for (const Step& s : c.steps) {
            // Receiving takes no mask, so whatever is hidden in an RX line comes from secrets
            // learned in earlier sends.
            if (s.sent)
                wire_trace::Sent(s.channel, s.bytes.data(), s.bytes.size(), s.mask);
            else
                wire_trace::Received(s.channel, s.bytes.data(), s.bytes.size());
        }
        // Read while the trace is still running, so each record must have reached the file by the
        // time its call returns.
        EXPECT_EQ(LinesOf(tracePath), c.lines);
    }

    // A new trace knows only the secrets it is itself given.
    std::string why;
    ASSERT_TRUE(wire_trace::Start(tracePath.toStdString(), &why)) << why;
    // "KVISP" was a secret in several cases above. Shown in clear here, it proves that the restart
    // dropped it.
    wire_trace::Received(TraceChannel::Udp, "KVISP", 5);
    EXPECT_EQ(LinesOf(tracePath), std::vector<std::string>{"RX udp 4B 56 49 53 50"});
}

TEST_F(TraceFileTest, ASendInPartsIsMaskedWhereverThePartsCutTheSecret) {
    // Parts cut through the code: each shows its share masked, and the code is known
    // whole, so a later echo of a piece across the cut is masked as well.
    const Bytes login = Bytes{0xA0, 0xA1} + Of(kAccessCode) + Bytes{0x00};
    // Offsets count from the start of the whole message, not of a part. The parts cover bytes 0 to
    // 3, 4, and 5 to 8, so the six code bytes are split two, one and three. The later "418" spans
    // the first cut, and neither of the first two parts holds three code bytes by itself.
    const TraceMask mask{2, 6};
    for (const auto& [offset, count] : {std::pair<size_t, size_t>{0, 4}, {4, 1}, {5, 4}})
        wire_trace::SentPart(TraceChannel::Ncu, login.data(), login.size(), offset, count, mask);
    wire_trace::Received(TraceChannel::Ncu, "418", 3);
    EXPECT_EQ(LinesOf(tracePath),
              (std::vector<std::string>{"TX ncu A0 A1 ** **", "TX ncu **", "TX ncu ** ** ** 00", "RX ncu ** ** **"}));

    // A socket send far larger than the socket's buffer goes in many writes; the
    // secret near its end lies in a later one.
    std::string why;
    ASSERT_TRUE(wire_trace::Start(tracePath.toStdString(), &why)) << why;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int small = 4096;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // Non-blocking with a small send buffer, so one write can't take the whole megabyte and
    // SendAll has to go on from where the last write stopped.
    ASSERT_TRUE(sockets::SetNonBlocking(pair[0], true));
    Bytes big(1 << 20);
    // Values stay at or below 199 and the secret uses F0 to F5, so no other byte can be taken for
    // an echo and masked by accident.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 200);  // never 0xF0 and above
    const TraceMask secret{big.size() - 100, 6};
    for (size_t i = 0; i < secret.count; ++i) big[secret.from + i] = static_cast<uint8_t>(0xF0 + i);
    Bytes arrived;
    // The reader must run alongside the send: the data is far larger than the socket buffers, and
    // without someone emptying them the send couldn't finish. The loop ends when the sending side
    // is closed, so that close has to come before the join.
    std::thread reader([&] {
        uint8_t buffer[8192];
        for (ssize_t n; (n = ::recv(pair[1], buffer, sizeof buffer, 0)) > 0;)
            arrived.insert(arrived.end(), buffer, buffer + n);
    });
    const bool sent = sockets::SendAll(pair[0], TraceChannel::Tcp, big.data(), big.size(), secret);
    ::close(pair[0]);
    reader.join();
    ::close(pair[1]);
    // Checked only after the join. A fatal failure returns from the test, and destroying a thread
    // that is still joinable would terminate the program.
    ASSERT_TRUE(sent);
    ASSERT_EQ(arrived, big);
    TracedBytes expected = Traced(big);
    for (size_t i = 0; i < secret.count; ++i) expected[secret.from + i] = kMaskedByte;
    // The result is keyed by direction and channel with the lines joined, so the comparison
    // doesn't depend on where the writes were cut. A missing key makes at() throw, which fails the
    // test.
    const auto trace = ReadTraceFile(tracePath);
    EXPECT_EQ(trace.at("TX tcp"), expected);
    EXPECT_EQ(trace.size(), 1u);
}

TEST_F(TraceFileTest, TheFileIsReadableByItsOwnerOnly) {
    UsualUmask umask;
    std::string why;
    const QString fresh = dir.filePath("new.txt");
    ASSERT_TRUE(wire_trace::Start(fresh.toStdString(), &why)) << why;
    EXPECT_EQ(ModeOf(fresh), 0600u);
    // A file from an earlier run: emptied and made private.
    const QString old = dir.filePath("old.txt");
    // Opening an existing file doesn't change its permissions, so the mode passed at creation
    // isn't enough here: the 0644 has to be tightened separately.
    WriteOldTrace(old);
    ASSERT_TRUE(wire_trace::Start(old.toStdString(), &why)) << why;
    EXPECT_EQ(ModeOf(old), 0600u);
    EXPECT_EQ(QFileInfo(old).size(), 0);
    wire_trace::Sent(TraceChannel::Serial, "\x01", 1);
    EXPECT_EQ(LinesOf(old), std::vector<std::string>{"TX serial 01"});
}

TEST_F(WireTraceTest, SerialVersionAndUploadAreTracedByteForByte) {
    sim::Simulator s;
    // Shared with the device's handlers, so the test can read the upload's outcome from the same
    // object after the form has finished.
    auto u = std::make_shared<sim::UploadDevice>();
    sim::FrameDevice d;
    sim::UploadDevice::Attach(d, u);
    s.WithDevice([&](sim::FrameDevice& dev) { dev = d; });
    s.SetPlainBytesFeed(sim::UploadDevice::PlainFeed(u));
    // A NarrowFrame family that takes its image by commands.
    form->rgTypeSelect->SetItemIndex(1);
    form->rgModelSelect->SetItemIndex(0);
    form->btnReadVersion->show();
    ConnectSerial(*form, s.StartPty());

    form->ReadVersion(0);
    const Bytes image = Firmware(1100);
    form->cb_Initialize_CheckBox->setChecked(false);
    form->Edit1->setText(WriteBytesFile(dir.filePath("fw.bin"), image));
    boxes.answerYes = true;  // the image has no file mark
    form->DKV_XS_L_KClick();
    // Establishes that the upload really ran to its end with the right image; otherwise the traces
    // could agree on a transfer that was cut short. The message boxes are printed because a
    // refusal by the form would show up there.
    ASSERT_TRUE(u->Current().ended) << boxes.Lines().join('\n').toStdString();
    ASSERT_EQ(u->Current().image, image);
    form->ConnectLink();

    const auto trace = ReadTraceFile(tracePath);
    const auto transcript = s.Transcript();
    // Directions cross over: the tool's TX is the device's Received. The size check below shows
    // that nothing was recorded under another channel as well.
    EXPECT_EQ(trace.at("TX serial"), Traced(Concatenated(transcript, sim::TranscriptEntry::Received)));
    EXPECT_EQ(trace.at("RX serial"), Traced(Concatenated(transcript, sim::TranscriptEntry::Sent)));
    EXPECT_EQ(trace.size(), 2u);
}

TEST_F(WireTraceTest, AUnitRoutedRequestIsTracedWithTheAccessCodeMasked) {
    sim::NcuUnit unit;
    sim::FrameDevice d;
    d.address = 6;
    unit.AddDevice(d);
    // Declared after the unit and so destroyed first, which stops the relay before its upstream
    // end goes away.
    RecordingRelay relay(unit.Start(0));
    ReadVersionThroughUnit(unit, relay.port());
    if (HasFatalFailure()) return;

    const auto trace = ReadTraceFile(tracePath);
    // The login is the first message: the header, then the code and its zero byte.
    const Bytes sent = relay.Up();
    TracedBytes up = Traced(sent);
    const std::string code = sim::kNcuDefaultAccessCode;
    // Fatal, because the lines below index into these bytes. They then confirm that the raw stream
    // holds the code right after the header, so the mask is expected where a secret truly was.
    ASSERT_GE(sent.size(), kNcuHeaderSize + code.size() + 1);
    EXPECT_EQ(Bytes(sent.begin() + kNcuHeaderSize, sent.begin() + kNcuHeaderSize + code.size()),
              Bytes(code.begin(), code.end()));
    EXPECT_EQ(sent[kNcuHeaderSize + code.size()], 0);
    for (size_t i = 0; i < code.size(); ++i) up[kNcuHeaderSize + i] = kMaskedByte;
    EXPECT_EQ(trace.at("TX ncu"), up);
    // The unit's answers are expected without a single masked byte, which guards against masking
    // too much.
    EXPECT_EQ(trace.at("RX ncu"), Traced(relay.Down()));
    EXPECT_EQ(trace.size(), 2u);
}

TEST_F(WireTraceTest, TheLinkOverTcpIsTracedByteForByte) {
    sim::Simulator s;
    sim::FrameDevice d;
    d.address = 3;
    d.identityAnswers = true;
    s.WithDevice([&](sim::FrameDevice& dev) { dev = d; });
    form->RadioGroup1->SetItemIndex(1);
    form->TCPIP_Converter->setChecked(true);
    form->Device_ID->setText("3");
    form->IP->setEditText("127.0.0.1");
    form->PORT->SetText(QString::number(s.StartTcp()));
    ASSERT_EQ(form->ConnectLink(), 1);
    form->ReadVersion(0);
    EXPECT_EQ(form->LabeledEdit1->Text(), "QJ-R1000") << boxes.Lines().join('\n').toStdString();
    form->ConnectLink();

    const auto trace = ReadTraceFile(tracePath);
    const auto transcript = s.Transcript();
    const Bytes received = Concatenated(transcript, sim::TranscriptEntry::Received);
    // Makes sure there was traffic to compare, so the test can't pass on two empty streams.
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(trace.at("TX tcp"), Traced(received));
    EXPECT_EQ(trace.at("RX tcp"), Traced(Concatenated(transcript, sim::TranscriptEntry::Sent)));
    EXPECT_EQ(trace.size(), 2u);
}

TEST_F(WireTraceTest, AUnitThatEchoesTheAccessCodeHasTheEchoMasked) {
    sim::NcuUnit unit;
    sim::FrameDevice d;
    d.address = 6;
    unit.AddDevice(d);
    // The unit answers the login with the code it was given.
    sim::NcuFault echo;
    // A reply with status 0 whose data is the code and its zero byte, so the secret comes back on
    // the receiving side, where the tool supplies no mask.
    echo.kind = sim::NcuFault::Status;
    echo.status = 0;
    echo.data = Of(kAccessCode) + Bytes{0x00};
    unit.SetFault(echo);
    RecordingRelay relay(unit.Start(0));
    ReadVersionThroughUnit(unit, relay.port());
    if (HasFatalFailure()) return;

    const auto trace = ReadTraceFile(tracePath);
    const Bytes down = relay.Down();
    const Bytes code = Of(kAccessCode);
    // Searched in the relay's raw copy, not in the trace, to prove that the echo really crossed
    // the wire. Without it the masking check would show nothing.
    const auto echoed = std::search(down.begin(), down.end(), code.begin(), code.end());
    ASSERT_NE(echoed, down.end()) << "the unit did not echo the code";
    TracedBytes expected = Traced(down);
    std::fill_n(expected.begin() + (echoed - down.begin()), code.size(), kMaskedByte);
    EXPECT_EQ(trace.at("RX ncu"), expected);
    // Wider than the comparison above: it covers each traced stream, sent as well as received.
    for (const auto& [stream, bytes] : trace) EXPECT_FALSE(ShowsPartOf(bytes, kAccessCode)) << stream;
}

TEST_F(TraceFileTest, TheLoaderSerialComponentIsTracedOnComm) {
    EnsureQtApp();
    sim::SerialEventSource device;
    TComm comm;
    comm.SetDeviceName(QString::fromStdString(device.SlavePath()));
    comm.Open();
    ASSERT_TRUE(comm.Enabled());
    const Bytes request = {0x24, 0x01, 0x14, 0x03, 0x00, 0xE8, 0x80};
    const Bytes answer = {0x42, 0x00, 0x9C, 0xFF};
    ASSERT_EQ(comm.Write(request.data(), request.size()), static_cast<int>(request.size()));
    EXPECT_EQ(Of(device.Receive(request.size(), 5000)), request);
    ASSERT_TRUE(device.Send(std::string(answer.begin(), answer.end())));
    // Waits until the whole answer is queued, so that the single Read below can return all of it.
    ASSERT_TRUE(WaitUntil([&] { return comm.InQueCount() >= static_cast<int>(answer.size()); }));
    Bytes read(answer.size());
    EXPECT_EQ(comm.Read(read.data(), read.size()), static_cast<int>(answer.size()));
    EXPECT_EQ(read, answer);
    comm.Close();

    const auto trace = ReadTraceFile(tracePath);
    EXPECT_EQ(trace.at("TX comm"), Traced(request));
    EXPECT_EQ(trace.at("RX comm"), Traced(answer));
    EXPECT_EQ(trace.size(), 2u);
}

TEST_F(TraceFileTest, TheLoaderClientSocketIsTracedOnSocket) {
    EnsureQtApp();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    TClientSocket client;
    client.Host = "127.0.0.1";
    client.Port = server.serverPort();
    client.Open();
    // Client and server share this thread, so each step waits for the other end's state before
    // going on. Both conditions are needed: the client may count as connected before the server
    // has the connection ready to hand out.
    ASSERT_TRUE(WaitUntil([&] { return client.Connected() && server.hasPendingConnections(); }));
    QTcpSocket* device = server.nextPendingConnection();
    const Bytes request = {0x02, 0x14, 0x04, 0x02, 0x00, 0x00, 0xA5, 0x5A};
    const Bytes answer = {0x42, 0x00, 0x14, 0x04, 0x80};
    ASSERT_EQ(client.SendBuf(request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
    ASSERT_TRUE(WaitUntil([&] { return device->bytesAvailable() >= static_cast<qint64>(request.size()); }));
    const QByteArray got = device->readAll();
    EXPECT_EQ(Bytes(got.begin(), got.end()), request);
    device->write(reinterpret_cast<const char*>(answer.data()), static_cast<qint64>(answer.size()));
    ASSERT_TRUE(WaitUntil([&] { return client.ReceiveLength() >= static_cast<int>(answer.size()); }));
    Bytes read(answer.size());
    EXPECT_EQ(client.ReceiveBuf(read.data(), static_cast<int>(read.size())), static_cast<int>(answer.size()));
    EXPECT_EQ(read, answer);
    client.Close();

    const auto trace = ReadTraceFile(tracePath);
    EXPECT_EQ(trace.at("TX socket"), Traced(request));
    EXPECT_EQ(trace.at("RX socket"), Traced(answer));
    EXPECT_EQ(trace.size(), 2u);
}

// The loader-based update's own lines go on the same channels as the components.
TEST_F(TraceFileTest, TheLoaderLinesAreTracedOnCommAndSocket) {
    EnsureQtApp();
    const Bytes request = {0x19, 0x01, 0x01, 0x00, 0x00, 0x00, 0x14, 0xFD, 0x02, 0x03, 0x03};
    const Bytes answer = {0x42, 0x00, 0x9C, 0xFF};

    sim::SerialEventSource device;
    LoaderSerialLine serial(nullptr);
    ASSERT_TRUE(serial.Open(device.SlavePath()));
    serial.Write(request.data(), request.size());
    EXPECT_EQ(Of(device.Receive(request.size(), 5000)), request);
    ASSERT_TRUE(device.Send(std::string(answer.begin(), answer.end())));
    // The count shows that the line consumed the whole answer, which the RX comparison at the end
    // relies on.
    EXPECT_EQ(serial.Await(300, 0).count, answer.size());
    serial.Close();

    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    LoaderTcpLine tcp("127.0.0.1", server.serverPort(), nullptr);
    ASSERT_FALSE(tcp.Connect(2000).failed);
    ASSERT_TRUE(server.waitForNewConnection(2000));
    QTcpSocket* peer = server.nextPendingConnection();
    tcp.Write(request.data(), request.size());
    ASSERT_TRUE(WaitUntil([&] { return peer->bytesAvailable() >= static_cast<qint64>(request.size()); }));
    peer->readAll();
    peer->write(reinterpret_cast<const char*>(answer.data()), static_cast<qint64>(answer.size()));
    // A Qt socket's write may only queue the bytes. They are pushed out here, before this thread
    // turns to waiting on the other end.
    ASSERT_TRUE(peer->waitForBytesWritten(2000));
    EXPECT_EQ(tcp.Await(2000, 50).count, answer.size());
    tcp.Close();

    const auto trace = ReadTraceFile(tracePath);
    EXPECT_EQ(trace.at("TX comm"), Traced(request));
    EXPECT_EQ(trace.at("RX comm"), Traced(answer));
    EXPECT_EQ(trace.at("TX socket"), Traced(request));
    EXPECT_EQ(trace.at("RX socket"), Traced(answer));
    // Two channels with two directions each, and nothing recorded twice under a further name.
    EXPECT_EQ(trace.size(), 4u);
}

TEST(WireTracePrograms, TheCliTracesItsCommandIntoAPrivateFile) {
    EnsureQtApp();
    UsualUmask umask;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tracePath = dir.filePath("trace.txt");
    // Gives the program an existing file that others can read, so the later checks cover both
    // emptying it and tightening its mode.
    WriteOldTrace(tracePath);
    sim::Simulator s;
    sim::FrameDevice d;
    d.address = 7;
    d.identityAnswers = true;
    s.WithDevice([&](sim::FrameDevice& dev) { dev = d; });
    const QString pty = QString::fromStdString(s.StartPty());

    const ProgramRun r = RunProgram("zentrup-cli", {"--trace", tracePath, "--com", pty, "--device-id", "7", "version"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("DEVICE=QJ-R1000\n")) << r.out.toStdString();
    EXPECT_EQ(ModeOf(tracePath), 0600u);
    const auto trace = ReadTraceFile(tracePath);
    const auto transcript = s.Transcript();
    // The simulator runs in this process and the program in another, so the device's transcript is
    // an independent record of what the trace file should hold.
    EXPECT_EQ(trace.at("TX serial"), Traced(Concatenated(transcript, sim::TranscriptEntry::Received)));
    EXPECT_EQ(trace.at("RX serial"), Traced(Concatenated(transcript, sim::TranscriptEntry::Sent)));
    EXPECT_EQ(trace.size(), 2u);
}

TEST(WireTracePrograms, TheWindowStartsItsTraceIntoAPrivateFile) {
    UsualUmask umask;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tracePath = dir.filePath("trace.txt");
    WriteOldTrace(tracePath);
    // The window saves a picture of itself a second after it is shown and quits.
    const ProgramRun r =
        RunProgram("zentrup-tool", {"--trace", tracePath}, 60000,
                   {"QT_QPA_PLATFORM=offscreen", "ZENTRUP_SCREENSHOT=" + dir.filePath("window.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("window.png")));
    // Started: the earlier run's lines are gone (nothing goes over the wire until a
    // button is pressed), and the file is private.
    EXPECT_EQ(QFileInfo(tracePath).size(), 0);
    EXPECT_EQ(ModeOf(tracePath), 0600u);
}

TEST(WireTracePrograms, AFileThatCannotBeOpenedEndsBothProgramsWithStatus2) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The parent folder doesn't exist, so opening fails with "No such file or directory" whichever
    // user runs the test.
    const QString missing = dir.filePath("no-such-folder/trace.txt");
    struct Case {
        QString program;
        QStringList args;
    };
    const Case cases[] = {
        {"zentrup-cli", {"--trace", missing, "ports"}},
        {"zentrup-tool", {"--trace", missing}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        // The offscreen platform lets the window program start without a display, so that its exit
        // status reflects the trace file and not a missing screen.
        const ProgramRun r = RunProgram(c.program, c.args, 30000, {"QT_QPA_PLATFORM=offscreen"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, c.program + ": --trace " + missing + ": No such file or directory\n");
        // Empty output shows that the command-line program gave up before listing any ports.
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
}
