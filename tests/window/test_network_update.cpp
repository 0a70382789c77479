// The network update against the simulated UDP updater on loopback: the datagrams
// and their acknowledgement rules, the wait, the whole transfer with its retries and
// messages, and the window as the update leaves it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "app/TForm1.h"
#include "app/isp/WindowDatagramChannel.h"
#include "isp/NetworkTransfer.h"
#include "isp/UpdateDatagrams.h"
#include "sim/Simulator.h"
#include "sim/UdpUpdater.h"
#include "platform/WireTrace.h"
#include "support/QtApp.h"
#include "support/TraceFile.h"
#include "platform/MessageBoxes.h"
#include "platform/Interruption.h"
#include "platform/Pause.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TNMUDP.h"
#include "toolkit/TRadioGroup.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Firmware-like bytes without a run of 0xFF.
Bytes Pattern(size_t n, unsigned seed = 1) {
    // Neighbouring bytes differ by 7 or 8 modulo 256, so no value stands twice in a row. i * 7
    // alone repeats after 256 bytes, which would make all blocks of an image alike; the i / 251
    // term shifts the sequence, so a block stored at the wrong place shows up in a comparison.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251 + seed);
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A mark block: a tag-1 information item with three value bytes (kept with the 3
// bytes behind it), the hardware version, and the ISP area.
Bytes MarkBlock(uint32_t ispaddr, uint32_t ispsize) {
    // Both numbers go in with the high byte first: MarkBlock(0x100, 0x20000) ends in 00 00 01 00
    // 00 02 00 00. This is the reverse of the update datagrams, which carry the low byte first.
    Bytes b(kFileMark, kFileMark + kFileMarkLength);
    b.insert(b.end(), {0x01, 0x03, 'Q', 'J', '1', 0x03, 0x01, 0x07});
    b.insert(b.end(), {0x05, 0x08, uint8_t(ispaddr >> 24), uint8_t(ispaddr >> 16), uint8_t(ispaddr >> 8),
                       uint8_t(ispaddr), uint8_t(ispsize >> 24), uint8_t(ispsize >> 16), uint8_t(ispsize >> 8),
                       uint8_t(ispsize)});
    return b;
}
// What ParseMarkBlock keeps of MarkBlock's item: the item and the 3 bytes behind it.
const Bytes kInfoItem = {0x01, 0x03, 'Q', 'J', '1', 0x03, 0x01, 0x07};

sockaddr_in Loopback(const char* address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// A free UDP port on the loopback address (bound, then released).
uint16_t FreeUdpPort() {
    // Binding to port 0 lets the kernel choose the number, and getsockname reads it back. The
    // socket has to be closed before the return, because the window binds the same port itself.
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback("127.0.0.1", 0);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// A plain UDP socket on a loopback address that plays a device (or an intruder).
struct PlainUdp {
    int fd = -1;
    explicit PlainUdp(const char* address) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(address, 0);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~PlainUdp() {
        if (fd >= 0) close(fd);
    }
    uint16_t Port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    void SendTo(uint16_t port, const Bytes& d) const {
        const sockaddr_in to = Loopback("127.0.0.1", port);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

// CPU time of the calling thread, not wall time: a thread that sleeps adds next to nothing, while
// a busy loop adds about as much as the clock on the wall.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The start is the odd one out: it opens with seven characters and has its type 0x65 at index 7,
// so even the bare 8-byte start passes the size test. The other datagrams have their type in byte
// 0. An empty datagram makes at() throw.
int TypeOf(const Bytes& d) { return d.size() > 7 && d[7] == 0x65 && d[0] == 'M' ? 0x65 : d.at(0); }

class NetworkUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The Qt application has to exist before the first widget, so this comes before the form
        // is made. The pause scale of 0 applies to pauses only; the acknowledgement waits still
        // take their full time, as the tests that measure them expect.
        EnsureQtApp();
        SetPauseScale(0);
        ASSERT_TRUE(dir.isValid());
        form = std::make_unique<TForm1>();
        form->IP->setEditText("127.0.0.1");
        form->UdpDevicePort = device.Start();
        // A port picked for each test, so that a test can compare the sender port the device saw
        // with it.
        toolPort = FreeUdpPort();
        form->NMUDP1->LocalPort = toolPort;
    }
    void TearDown() override {
        // The form goes first, while the simulated device and the message box recorder it works
        // with still exist. The pause scale is not part of the form and would carry over into the
        // next test, so it is put back here.
        form.reset();
        SetPauseScale(1.0);
    }

    // Puts bytes into a file and its path into Edit1.
    QString UseImage(const Bytes& bytes, const QString& name = "fw.bin") {
        // The default name is the same for each call, so a second image in one test replaces the
        // first. The file is closed before the path is used, so the update finds all bytes
        // written. The path is returned because several message boxes begin with it.
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        f.close();
        form->Edit1->setText(path);
        return path;
    }

    // A negative type takes every datagram the device received, in the order of its record;
    // otherwise only those whose TypeOf matches.
    std::vector<Bytes> Received(int type = -1) const {
        std::vector<Bytes> out;
        for (const sim::UdpDatagramEntry& e : device.ReceivedDatagrams())
            if (type < 0 || TypeOf(e.bytes) == type) out.push_back(e.bytes);
        return out;
    }

    // The window as every run leaves it.
    void ExpectRestored() {
        // Expected even after the tests that put a simulator's port into this field before the
        // run.
        EXPECT_EQ(form->PORT->Text(), "4660");
        EXPECT_EQ(form->Button9->text(), "Connect");
        EXPECT_TRUE(form->Button9->isEnabled());
        EXPECT_TRUE(form->DKV_XS_L_K->isEnabled());
        EXPECT_TRUE(form->rgTypeSelect_QJ->isEnabled());
        EXPECT_FALSE(form->NMUDP1->IsOpen());
    }
    // With no box shown this is an empty string, so a missing message fails as a plain comparison
    // instead of calling last() on an empty list.
    QString Last() const { return boxes.shown.empty() ? QString() : boxes.Lines().last(); }

    QTemporaryDir dir;
    sim::UdpUpdater device;
    uint16_t toolPort = 0;
    RecordingMessageBoxes boxes;
    // Holds the address of boxes, so it must stay declared behind it: members are destroyed in
    // reverse order, and this one then goes first.
    ScopedMessageBoxService scoped{&boxes};
    std::unique_ptr<TForm1> form;
};

}  // namespace

// ---- The datagrams -----------------------------------------------------------------

TEST(UpdateDatagrams, BlocksCountFromZeroAndCarryTheLow16BitsOfTheirOffset) {
    // The header is the type, then the block number, the offset and the payload length, each as
    // two bytes with the low one first. For block 273 of 70000 bytes: number 0x0111 gives 11 01,
    // offset 0x1100 gives 00 11, and the remaining 70000 - 69888 = 112 bytes give 70 00, so the
    // datagram has 7 + 112 = 119 bytes.
    struct Case { uint32_t length; uint16_t number; Bytes header; size_t size; uint16_t blocks; };
    const Case cases[] = {
        {1024, 0, {0x67, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 263, 4},
        {1024, 3, {0x67, 0x03, 0x00, 0x00, 0x03, 0x00, 0x01}, 263, 4},
        {1025, 4, {0x67, 0x04, 0x00, 0x00, 0x04, 0x01, 0x00}, 8, 5},       // one byte left
        {70000, 273, {0x67, 0x11, 0x01, 0x00, 0x11, 0x70, 0x00}, 119, 274},  // 69888 - 65536 = 0x1100
        {524288, 2047, {0x67, 0xFF, 0x07, 0x00, 0xFF, 0x00, 0x01}, 263, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes image = Pattern(c.length);
        const Bytes d = BuildBlockDatagram(c.number, image.data(), c.length);
        ASSERT_EQ(d.size(), c.size);
        EXPECT_EQ(Bytes(d.begin(), d.begin() + 7), c.header);
        EXPECT_EQ(Bytes(d.begin() + 7, d.end()),
                  Bytes(image.begin() + c.number * 256, image.begin() + c.number * 256 + (c.size - 7)));
        // The count rounds up: 1024 bytes make 4 blocks, 1025 make 5.
        EXPECT_EQ(UpdateBlockCount(c.length), c.blocks);
    }
}

TEST(UpdateDatagrams, StartSizeAndEnd) {
    // Without an information item the start is just its 8 fixed bytes; with one, the item follows
    // unchanged.
    EXPECT_EQ(BuildStartDatagram(nullptr, 0), (Bytes{'M', 'V', 'B', '4', '7', 'Q', 'D', 0x65}));
    EXPECT_EQ(BuildStartDatagram(kInfoItem.data(), kInfoItem.size()),
              Concat({{'M', 'V', 'B', '4', '7', 'Q', 'D', 0x65}, kInfoItem}));
    // Four bytes, low byte first: 70000 is 0x00011170. Unlike the block offset, the size is not
    // cut to 16 bits.
    EXPECT_EQ(BuildSizeDatagram(70000), (Bytes{0x66, 0x70, 0x11, 0x01, 0x00}));
    EXPECT_EQ(BuildEndDatagram(ConfirmationCodeFrom("KVISP")), (Bytes{0x68, 'K', 'V', 'I', 'S', 'P'}));
    // A code set too long or too short still makes a five-character field.
    EXPECT_EQ(BuildEndDatagram(ConfirmationCodeFrom("ABCDEFG")), (Bytes{0x68, 'A', 'B', 'C', 'D', 'E'}));
    EXPECT_EQ(BuildEndDatagram(ConfirmationCodeFrom("AB")), (Bytes{0x68, 'A', 'B', 0, 0, 0}));
}

TEST(UpdateDatagrams, AnAcknowledgementMustBeSixBytesWithStatusZeroEchoingTheDatagram) {
    // An acknowledgement is a status byte and the first five bytes of the datagram, so the last
    // three bytes here are never echoed. The result is the length received when it is good, -1
    // when it is shorter than six bytes and -2 when the status or the echo is wrong.
    const Bytes sent = {0x67, 0x11, 0x01, 0x00, 0x11, 0x70, 0x00, 0xAA};
    struct Case { const char* what; Bytes ack; int result; };
    const Case cases[] = {
        {"good", {0x00, 0x67, 0x11, 0x01, 0x00, 0x11}, 6},
        {"good, with more behind", {0x00, 0x67, 0x11, 0x01, 0x00, 0x11, 0x99, 0x98}, 8},
        {"status 1", {0x01, 0x67, 0x11, 0x01, 0x00, 0x11}, -2},
        {"five bytes", {0x00, 0x67, 0x11, 0x01, 0x00}, -1},
        {"echo of the block before", {0x00, 0x67, 0x10, 0x01, 0x00, 0x10}, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckAcknowledgement(c.ack.data(), static_cast<int>(c.ack.size()), sent.data(), sent.size()),
                  c.result)
            << c.what;
}

// ---- The acknowledgement wait --------------------------------------------------------

TEST_F(NetworkUpdateTest, TheWaitTakesTheFirstDatagramOfTheRemoteHostOnly) {
    PlainUdp peer("127.0.0.1");
    PlainUdp otherPort("127.0.0.1");
    PlainUdp intruder("127.0.0.2");
    form->NMUDP1->RemoteHost = "127.0.0.1";
    form->NMUDP1->RemotePort = peer.Port();
    ASSERT_TRUE(form->NMUDP1->Open());
    const Bytes block = {0x67, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01};
    const Bytes good = {0x00, 0x67, 0x01, 0x00, 0x00, 0x01};
    const Bytes refused = {0x01, 0x67, 0x01, 0x00, 0x00, 0x01};

    // Where a good acknowledgement comes from a foreign sender, a refusal from the real peer
    // follows it. The expected -2 proves that the good one was dropped; had it been taken, the
    // result would be 6. The oversized one has 606 bytes and is reported as 512, the size of the
    // buffer.
    struct Case { const char* what; std::vector<std::pair<const PlainUdp*, Bytes>> sends; int result; };
    std::vector<Case> cases = {
        {"good", {{&peer, good}}, 6},
        {"a refusal, then a good one: only the first counts", {{&peer, refused}, {&peer, good}}, -2},
        {"longer than the buffer", {{&peer, Concat({good, Bytes(600, 0x11)})}}, 512},
        {"a good one from another port of the device's address is dropped", {{&otherPort, good}, {&peer, refused}}, -2},
    };
    // Added only if the second loopback address could be bound; the skip is reported after the
    // loop, so that the other cases still run.
    if (intruder.fd >= 0)
        cases.push_back({"a good one from another address is dropped", {{&intruder, good}, {&peer, refused}}, -2});
    WindowDatagramChannel channel(*form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        channel.Send(block, {});
        // The replies leave after the send and before the wait, so they are already queued when
        // the wait begins. The second case leaves a good acknowledgement unread, which must not be
        // taken in the third: that one expects 512, not 6.
        for (const auto& [from, bytes] : c.sends) from->SendTo(form->NMUDP1->BoundPort(), bytes);
        EXPECT_EQ(AwaitAcknowledgement(channel, block, 50), c.result);
    }
    if (intruder.fd < 0) GTEST_SKIP() << "127.0.0.2 is not usable here; the foreign-sender case did not run";
}

TEST_F(NetworkUpdateTest, TheWaitSleepsUntilItsTicksRunOut) {
    PlainUdp peer("127.0.0.1");
    form->NMUDP1->RemoteHost = "127.0.0.1";
    form->NMUDP1->RemotePort = peer.Port();
    ASSERT_TRUE(form->NMUDP1->Open());
    WindowDatagramChannel channel(*form);
    const Bytes size = {0x66, 0x00, 0x04, 0x00, 0x00};
    channel.Send(size, {});
    QElapsedTimer t;
    t.start();
    // Taken after the send, so that only the wait itself is measured.
    const double cpu = ThreadCpuMs();
    // Ten ticks have to last about a second, although the fixture has set the pause scale to 0. A
    // spinning wait would use nearly all of that as CPU time, far above the 100 ms allowed below.
    EXPECT_EQ(AwaitAcknowledgement(channel, size, 10), -1);
    EXPECT_GE(t.elapsed(), 850);
    EXPECT_LT(t.elapsed(), 1500);
    // A wait in the event loop, not a spin.
    EXPECT_LT(ThreadCpuMs() - cpu, 100.0);
}

// ---- The whole update ----------------------------------------------------------------

TEST_F(NetworkUpdateTest, TheDeviceGetsTheCutIspAreaAndTheWindowIsRestored) {
    SetPauseScale(1.0);  // at the device's real pauses
    // A link to the device's command port is open; the update closes it first.
    sim::Simulator commandPort;
    form->RadioGroup1->SetItemIndex(1);
    form->PORT->SetText(QString::number(commandPort.StartTcp()));
    ASSERT_EQ(form->ConnectLink(), 1);

    // The ISP area starts at 0x100 and runs to the end of the file; the erased run
    // behind the firmware is cut to 31 bytes 0xFF.
    const Bytes firmware = Pattern(3000);
    // The 0x100 bytes of 0x5A in front would turn up in the device's image if the start address of
    // the area were ignored. The stated size of 0x20000 is far larger than the file.
    const QString path =
        UseImage(Concat({Bytes(0x100, 0x5A), firmware, Bytes(40, 0xFF), MarkBlock(0x100, 0x20000), Bytes(8, 0xFF)}));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(form->NetworkUpdate(), 0);

    EXPECT_EQ(boxes.Lines(), QStringList{path + ": ROM Updata OK"});
    EXPECT_EQ(boxes.shown.at(0).icon, MsgIcon::None);
    EXPECT_TRUE(device.Completed());
    EXPECT_EQ(device.Image(), Concat({firmware, Bytes(31, 0xFF)}));
    EXPECT_EQ(device.InfoItem(), kInfoItem);
    EXPECT_GE(t.elapsed(), 2000);  // the device's pause after the start

    std::vector<int> types;
    for (const sim::UdpDatagramEntry& e : device.ReceivedDatagrams()) {
        types.push_back(TypeOf(e.bytes));
        EXPECT_EQ(e.peerPort, toolPort);
    }
    // The cut area has 3000 + 31 = 3031 bytes, which makes eleven full blocks and one of 215
    // bytes: twelve block datagrams between the size and the end, with no repeats.
    EXPECT_EQ(types, (std::vector<int>{0x65, 0x66, 0x67, 0x67, 0x67, 0x67, 0x67, 0x67, 0x67, 0x67, 0x67, 0x67,
                                       0x67, 0x67, 0x68}));
    EXPECT_EQ(form->link.tcpOpen, 0);
    EXPECT_EQ(form->ProgressBar1->value(), 100);
    EXPECT_FALSE(form->ProgressBar1->isHidden());
    ExpectRestored();

    // The end datagram carried the code the device wants; a device that wants
    // another one refuses the end.
    SetPauseScale(0);
    // The second run sends the same file. The image still arrives whole, because only the end is
    // refused, and NetworkUpdate still returns 0: that value says that the transfer was begun, not
    // that it succeeded.
    device.SetConfirmationCode("ZQ7W2");
    boxes.Clear();
    EXPECT_EQ(form->NetworkUpdate(), 0);
    EXPECT_EQ(boxes.Lines(), QStringList{path + ": Upload error"});
    EXPECT_FALSE(device.Completed());
    EXPECT_EQ(device.Image(), Concat({firmware, Bytes(31, 0xFF)}));
    ExpectRestored();
}

// The network update asks the device at its IP address and command port before the
// transfer, and after it judges a device that answered there: the connection is
// opened again while it restarts. One that did not answer there ends OFF, as a
// network update always did.
TEST_F(NetworkUpdateTest, ADeviceThatAnswersAtItsCommandPortGetsAVerdict) {
    sim::Simulator commandPort;
    sim::FrameDevice next;  // the new firmware, running once the image arrived whole
    next.identityAnswers = true;
    next.minor = 5;
    // Until the image is complete the handler gives no reply of its own and the simulated device
    // identifies itself with its first version. Afterwards next answers, with minor 5. That is how
    // the status comes to read V 1.00 before the arrow and V 1.05 behind it.
    commandPort.WithDevice([&](sim::FrameDevice& dev) {
        dev.identityAnswers = true;
        dev.handler = [this, next](const sim::Request& req) -> std::optional<sim::Reply> {
            if (!device.Completed()) return std::nullopt;
            return next.Answer(req);
        };
    });
    form->RadioGroup1->SetItemIndex(1);
    form->VerifyTimeoutMs = 2000;
    const QString path = UseImage(Concat({Pattern(2000), MarkBlock(0, 2000)}));
    struct Case {
        const char* what;
        QString port;
        Verdict verdict;
        QString status;
    };
    const Case cases[] = {
        {"answers at its command port", QString::number(commandPort.StartTcp()), Verdict::Ok,
         "QJ-R1000 V 1.00 b00 -> V 1.05 b00: OK"},
        {"nobody at the command port", "1", Verdict::Off, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.Clear();
        // Cleared for each case, so that the empty status expected in the second one cannot be
        // confused with the text left by the first.
        form->ShowStatusText(QString());
        form->PORT->SetText(c.port);
        // Goes through the button's handler rather than calling NetworkUpdate directly as the
        // other tests do, because the verdict is checked here as well.
        form->DKV_XS_L_KClick();
        EXPECT_TRUE(device.Completed());
        EXPECT_EQ(boxes.Lines(), QStringList{path + ": ROM Updata OK"});
        EXPECT_EQ(form->LastUpdate.verdict(), c.verdict);
        EXPECT_EQ(form->StatusText(), c.status);
        EXPECT_EQ(form->link.tcpOpen, 0);
        ExpectRestored();
        device.ClearTranscript();
    }
}

TEST_F(NetworkUpdateTest, BlocksPast255KeepTheirNumberWhileTheOffsetWraps) {
    // No mark: the user goes on with the whole file, and the start carries the item
    // the window holds (none after start-up: the bare 8-byte start).
    const Bytes image = Pattern(70000, 3);
    const QString path = UseImage(image);
    boxes.answers = {MsgResult::Yes};
    EXPECT_EQ(form->NetworkUpdate(), 0);

    EXPECT_EQ(boxes.Lines(), (QStringList{"WRONG: Can't find file mark !!! To continue ISP?", path + ": ROM Updata OK"}));
    EXPECT_EQ(device.Image(), image);
    EXPECT_EQ(Received(0x65).at(0).size(), 8u);
    // 70000 / 256 rounds up to 274 blocks, numbered 0 to 273. Block 273 starts at 69888, which no
    // longer fits 16 bits and is sent as 0x1100, so only the number tells it from block 17 at
    // offset 4352.
    const std::vector<Bytes> blocks = Received(0x67);
    ASSERT_EQ(blocks.size(), 274u);
    EXPECT_EQ(Bytes(blocks[273].begin(), blocks[273].begin() + 7), (Bytes{0x67, 0x11, 0x01, 0x00, 0x11, 0x70, 0x00}));
    ExpectRestored();
}

TEST_F(NetworkUpdateTest, TheTraceHasEveryDatagramWithTheConfirmationCodeMasked) {
    const QString trace = dir.filePath("trace.txt");
    std::string why;
    ASSERT_TRUE(wire_trace::Start(trace.toStdString(), &why)) << why;
    UseImage(Pattern(1500, 5));
    boxes.answers = {MsgResult::Yes};
    EXPECT_EQ(form->NetworkUpdate(), 0) << boxes.Lines().join('\n').toStdString();
    // The trace is stopped before its file is read further down.
    wire_trace::Stop();

    // The device keeps the end datagram's code as '*': the trace shows those bytes masked.
    TracedBytes sent;
    for (const Bytes& d : Received()) {
        TracedBytes one = Traced(d);
        // Byte 0 is the type and stays readable; the five code bytes behind it are masked.
        if (TypeOf(d) == 0x68) std::fill(one.begin() + 1, one.end(), kMaskedByte);
        sent.insert(sent.end(), one.begin(), one.end());
    }
    ASSERT_EQ(Received(0x68).size(), 1u);
    EXPECT_EQ(Received(0x68)[0].size(), 6u);
    // Every acknowledgement as the device sent it, but the last one's echo of the code.
    TracedBytes acknowledged;
    std::vector<Bytes> acks;
    for (const sim::UdpDatagramEntry& e : device.Transcript())
        if (e.dir == sim::UdpDatagramEntry::Sent) acks.push_back(e.bytes);
    // One acknowledgement for each datagram. This check and the next are fatal, because the
    // masking below relies on the last acknowledgement being the one for the end.
    ASSERT_EQ(acks.size(), Received().size());
    ASSERT_EQ(acks.back(), (Bytes{0x00, 0x68, 'K', 'V', 'I', 'S'}));
    for (const Bytes& a : acks) {
        const TracedBytes one = Traced(a);
        acknowledged.insert(acknowledged.end(), one.begin(), one.end());
    }
    // The echo covers five bytes of the end datagram: its type and the first four characters of
    // the code. So exactly the last four bytes of the received stream have to be masked.
    std::fill(acknowledged.end() - 4, acknowledged.end(), kMaskedByte);
    const auto traced = ReadTraceFile(trace);
    EXPECT_EQ(traced.at("TX udp"), sent);
    EXPECT_EQ(traced.at("RX udp"), acknowledged);
    for (const auto& [stream, bytes] : traced)
        EXPECT_FALSE(ShowsPartOf(bytes, sim::kUdpDefaultConfirmationCode)) << stream;
}

TEST_F(NetworkUpdateTest, RefusedLostAndShortAcknowledgementsAreRetriedThreeTimes) {
    // skip datagrams of the type are answered normally, then the next count of them get the fault.
    // With skip 2 and count 3 on blocks, blocks 0 and 1 pass and block 2 is sent three times,
    // which makes the five blocks expected in that case.
    auto fault = [](sim::UdpFault::Kind kind, int type, size_t skip, size_t count) {
        sim::UdpFault f;
        f.kind = kind;
        f.type = type;
        f.skip = skip;
        f.count = count;
        return f;
    };
    struct Case {
        const char* what;
        sim::UdpFault fault;
        QString box;           // the last box; "<file>" stands for the file name as caption
        size_t starts, sizes, blocks, ends;
        bool completed;
        bool waitingError;     // Label3 shows a repeated block
    };
    // What three failures lead to depends on the datagram: after the start the transfer goes on,
    // after the size or a block it ends with its own message. The end is sent once and not
    // repeated. Only a repeated block changes Label3; repeated starts and sizes leave it alone.
    const Case cases[] = {
        {"a block refused once", fault(sim::UdpFault::Status, 0x67, 2, 1), "<file>: ROM Updata OK", 1, 1, 5, 1, true,
         true},
        {"a short acknowledgement of a block", fault(sim::UdpFault::Short, 0x67, 1, 1), "<file>: ROM Updata OK", 1, 1,
         5, 1, true, true},
        {"a lost acknowledgement of a block", fault(sim::UdpFault::Silent, 0x67, 3, 1), "<file>: ROM Updata OK", 1,
         1, 5, 1, true, true},
        {"a block refused three times", fault(sim::UdpFault::Status, 0x67, 2, 3), "<file>: upload file data error",
         1, 1, 5, 0, false, true},
        {"the start's acknowledgements damaged three times: it goes on", fault(sim::UdpFault::Short, 0x65, 0, 3),
         "<file>: ROM Updata OK", 3, 1, 4, 1, true, false},
        {"the size refused three times", fault(sim::UdpFault::Status, 0x66, 0, 3), "<file>: upload file header error",
         1, 3, 0, 0, false, false},
        {"the end refused", fault(sim::UdpFault::Status, 0x68, 0, 1), "<file>: Upload error", 1, 1, 4, 1, false,
         false},
    };
    // 1024 bytes is also the smallest size the update accepts.
    const QString path = UseImage(Pattern(1024));  // four blocks
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces the fault of the one before, and the transcript is emptied so that
        // the counts below belong to this case alone.
        device.SetFault(c.fault);
        device.ClearTranscript();
        boxes.Clear();
        boxes.answers = {MsgResult::Yes};
        // A known text, so that a label the run did not touch can be told from one it wrote.
        form->Label3->setText("COM");
        EXPECT_EQ(form->NetworkUpdate(), 0);
        // The last box is compared because the question about the missing mark comes first in each
        // case.
        EXPECT_EQ(Last(), QString(c.box).replace("<file>", path));
        EXPECT_EQ(Received(0x65).size(), c.starts);
        EXPECT_EQ(Received(0x66).size(), c.sizes);
        EXPECT_EQ(Received(0x67).size(), c.blocks);
        EXPECT_EQ(Received(0x68).size(), c.ends);
        EXPECT_EQ(device.Completed(), c.completed);
        EXPECT_EQ(form->Label3->text(), c.waitingError ? "waiting error" : "COM");
        ExpectRestored();
    }
}

TEST_F(NetworkUpdateTest, ASilentDeviceEndsWithTheHeaderErrorAfterAboutThirtySeconds) {
    // No type is set and count is 0, which here has to mean silence for the whole run: all six
    // datagrams are expected to stay unanswered.
    sim::UdpFault silent;
    silent.kind = sim::UdpFault::Silent;
    silent.count = 0;
    device.SetFault(silent);
    const QString path = UseImage(Pattern(2000));
    boxes.answers = {MsgResult::Yes};
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(form->NetworkUpdate(), 0);
    // Three starts and three sizes, 5 s each.
    EXPECT_GE(t.elapsed(), 29000);
    EXPECT_LT(t.elapsed(), 34000);
    EXPECT_EQ(Last(), path + ": upload file header error");
    EXPECT_EQ(Received(0x65).size(), 3u);
    EXPECT_EQ(Received(0x66).size(), 3u);
    EXPECT_EQ(Received().size(), 6u);
    ExpectRestored();
}

TEST_F(NetworkUpdateTest, RefusalsBeforeAnythingIsSent) {
    struct Case { const char* what; std::function<QString()> prepare; QString box; };
    // Refused before the transfer begins, these return -1 where a failed transfer returns 0, and
    // show exactly one box. The size limit is tested one byte over, at 524289. In the last case
    // the area is cut in the erased run to 992 + 31 = 1023 bytes, one short of the 1024 needed.
    const Case cases[] = {
        {"no file name", [&] { form->Edit1->clear(); return QString(); }, "ERROR: File name"},
        {"no such file", [&] { form->Edit1->setText(dir.filePath("none.bin")); return dir.filePath("none.bin"); },
         "<file>: open file error"},
        {"over 512 KiB", [&] { return UseImage(Pattern(524289)); }, "ERROR: File size over 512K byte"},
        {"no mark, not continued", [&] { return UseImage(Pattern(4000)); },
         "WRONG: Can't find file mark !!! To continue ISP?"},
        {"an ISP area that does not fit", [&] { return UseImage(Concat({Pattern(4000), MarkBlock(0x100, 0x10)})); },
         "ERROR: ispaddr and ispsize error !!!"},
        {"under 1024 bytes before the erased tail",
         [&] { return UseImage(Concat({Pattern(992), Bytes(32, 0xFF), Pattern(100), MarkBlock(0, 0x2000)})); },
         "Error: The file size< 1024 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.Clear();
        boxes.answers = {MsgResult::Yes};
        if (QString(c.what).startsWith("no mark")) boxes.answers = {MsgResult::No};
        // The images share one file name, so each is written only when its case runs. The path it
        // returns is needed for the comparison below.
        const QString file = c.prepare();
        form->PORT->SetText("4660");
        EXPECT_EQ(form->NetworkUpdate(), -1);
        EXPECT_EQ(Last(), QString(c.box).replace("<file>", file));
        EXPECT_EQ(boxes.shown.size(), 1u);
        EXPECT_TRUE(form->DKV_XS_L_K->isEnabled());
        EXPECT_FALSE(form->NMUDP1->IsOpen());
    }
    // Checked once after the loop, so it covers all the cases.
    EXPECT_TRUE(Received().empty());
}

TEST_F(NetworkUpdateTest, ABusyLocalPortIsReportedAndTheWindowRestored) {
    // Keeps the port bound until the test ends, so the window cannot open it. The mark question is
    // answered before that, and the return value is therefore 0, not -1.
    PlainUdp holder("127.0.0.1");
    form->NMUDP1->LocalPort = holder.Port();
    UseImage(Pattern(2000));
    boxes.answers = {MsgResult::Yes};
    EXPECT_EQ(form->NetworkUpdate(), 0);
    EXPECT_TRUE(Last().startsWith("ERROR: UDP error: local port " + QString::number(holder.Port())))
        << Last().toStdString();
    EXPECT_TRUE(Received().empty());
    ExpectRestored();
}

TEST_F(NetworkUpdateTest, ClosingTheWindowStopsTheTransferAtOnce) {
    sim::UdpFault silent;
    silent.kind = sim::UdpFault::Silent;
    silent.count = 0;
    device.SetFault(silent);
    UseImage(Pattern(2000));
    // The file's question, then the close's: the technician confirms the stop.
    boxes.answers = {MsgResult::Yes, MsgResult::Yes};
    // The timer can fire during NetworkUpdate because the acknowledgement wait runs in the event
    // loop. At 300 ms the first start is still unanswered, with most of its 5 s to go; the limit
    // of 2 s below shows that the close cuts the wait short.
    QTimer::singleShot(300, form.get(), [&] { form->close(); });
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(form->NetworkUpdate(), 0);
    EXPECT_LT(t.elapsed(), 2000);
    // Only the two questions; no failure box after the close.
    ASSERT_EQ(boxes.shown.size(), 2u) << boxes.Lines().join('\n').toStdString();
    EXPECT_EQ(boxes.shown[1].caption, "WARNING");
    // The one start; it is not repeated after the close.
    EXPECT_EQ(Received().size(), 1u);
    ExpectRestored();
    // The state set by the close is not part of the form, so it is cleared here for the tests that
    // follow.
    interruption::Clear();
}

TEST_F(NetworkUpdateTest, WithTheMarkPassTheDevicesOwnItemIsSentAndReadBeforeTheLinkCloses) {
    sim::Simulator commandPort;
    sim::FrameDevice d;
    d.identityAnswers = true;
    d.name = "QJ-R7";
    // The simulator gets a copy; d stays behind to work out the expected item.
    commandPort.WithDevice([&](sim::FrameDevice& dev) { dev = d; });
    form->RadioGroup1->SetItemIndex(1);
    form->PORT->SetText(QString::number(commandPort.StartTcp()));
    ASSERT_EQ(form->ConnectLink(), 1);
    form->btnReadVersion->show();
    form->ISP_File_Mark_Pass->show();
    form->ISP_File_Mark_Pass->setChecked(true);

    // The file has a mark with an item of its own, different from the device's, so the comparison
    // below shows which of the two was sent.
    UseImage(Concat({Pattern(2000), MarkBlock(0, 2000)}));
    EXPECT_EQ(form->NetworkUpdate(), 0);
    EXPECT_EQ(form->VersionReplyKind, 2);
    const Bytes info = d.DeviceInformation();
    // The item is the device's information without its first byte, in the length the window noted
    // when it read the version. It has to be fetched over the open link, which the update has
    // closed by the end.
    const Bytes expected(info.begin() + 1, info.begin() + 1 + form->DeviceInfoLength);
    EXPECT_EQ(device.InfoItem(), expected);
    EXPECT_EQ(Bytes(form->UpdateLink.infoItem, form->UpdateLink.infoItem + form->UpdateLink.infoLength), expected);
    EXPECT_TRUE(device.Completed());
    EXPECT_EQ(form->link.tcpOpen, 0);
    ExpectRestored();
}
