// The wire trace: its line format, and that what it records is exactly what the
// simulated device received and sent (the unit's access code and the update's
// confirmation code masked).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "app/TForm1.h"
#include "ncu/NcuMessage.h"
#include "platform/WireTrace.h"
#include "sim/NcuUnit.h"
#include "sim/Simulator.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/QtApp.h"
#include "support/TraceFile.h"
#include "support/Window.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/Pause.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Everything the simulated device received (sent) in order.
Bytes Concatenated(const std::vector<sim::TranscriptEntry>& transcript, sim::TranscriptEntry::Dir dir) {
    // Directions are the device's: what it Received is what the tool sent, so this is compared
    // with the trace's TX bytes.
    Bytes out;
    for (const auto& e : transcript)
        if (e.dir == dir) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    return out;
}

// A loopback relay between the tool and a simulated unit that keeps every byte going
// each way, over as many connections as the tool opens one after another.
class RecordingRelay {
public:
    // The socket listens and port_ is set before the thread starts, so port() needs no lock and
    // the tool can connect as soon as the constructor returns.
    explicit RecordingRelay(uint16_t upstreamPort) : upstream_(upstreamPort) {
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
        thread_ = std::thread([this] { Run(); });
    }
    ~RecordingRelay() {
        const char b = 1;
        // The byte is never read, so the pipe stays readable and wakes the thread in Run or in
        // Relay, whichever it is in. The descriptors are closed after the join, when the thread
        // can no longer use them.
        [[maybe_unused]] ssize_t n = ::write(stop_[1], &b, 1);
        thread_.join();
        for (int fd : {listen_, stop_[0], stop_[1]}) ::close(fd);
    }
    uint16_t port() const { return port_; }
    Bytes Up() const { std::lock_guard<std::mutex> l(m_); return up_; }
    Bytes Down() const { std::lock_guard<std::mutex> l(m_); return down_; }

private:
    // Serves one connection at a time. When either side ends it, both sockets are closed and the
    // next client is accepted, while the recorded bytes go on growing in the same two buffers.
    void Run() {
        for (;;) {
            pollfd w[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            ::poll(w, 2, -1);
            // Looked at before the listening socket, so a stop request wins over a waiting client.
            if (w[1].revents) return;
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(upstream_);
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
                // revents also reports a hang-up or an error; recv then returns 0 or less and the
                // connection ends below.
                if (!p[i].revents) continue;
                uint8_t buf[4096];
                const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (n <= 0) return true;
                {
                    // Recorded before being passed on, so a byte that has reached its receiver is
                    // already in Up() or Down(). The lock is released before send, which may
                    // block.
                    std::lock_guard<std::mutex> l(m_);
                    Bytes& into = i == 0 ? up_ : down_;
                    into.insert(into.end(), buf, buf + n);
                }
                ::send(i == 0 ? server : client, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
        }
    }

    uint16_t upstream_, port_ = 0;
    int listen_ = -1, stop_[2] = {-1, -1};
    mutable std::mutex m_;
    Bytes up_, down_;
    std::thread thread_;
};

// Traces to a temporary file around a form of its own. The trace starts before the form exists and
// stops after it is gone, so the form's whole life falls within it.
class WireTraceTest : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        // Shortens the program's pauses to a twentieth; TearDown restores the scale, which would
        // otherwise carry over to later tests.
        SetPauseScale(0.05);
        ASSERT_TRUE(dir.isValid());
        tracePath = dir.filePath("trace.txt");
        std::string why;
        ASSERT_TRUE(wire_trace::Start(tracePath.toStdString(), &why)) << why;
        form = std::make_unique<TForm1>();
    }
    void TearDown() override {
        form.reset();
        wire_trace::Stop();
        SetPauseScale(1.0);
    }

    RecordingMessageBoxes boxes;
    // Declared after `boxes` and so destroyed before it: the service does not outlive the object
    // it points to.
    ScopedMessageBoxService scoped{&boxes};
    QTemporaryDir dir;
    QString tracePath;
    std::unique_ptr<TForm1> form;
};

}  // namespace

// Each byte's value is its index, so the expected text can be read off the positions. 130 bytes
// give lines of 64, 64 and 2.
TEST(WireTraceFormat, LinesOfAtMost64BytesWithMaskedBytes) {
    Bytes bytes(130);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    const std::string text = wire_trace::FormatLines("1.250 ", true, TraceChannel::Ncu, bytes.data(), bytes.size(),
                                                     TraceMask{62, 4});
    std::vector<std::string> lines;
    // Counts a line only when its newline is found, so an unfinished last line would make the
    // count wrong.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 24), "1.250 TX ncu 00 01 02 03");
    // The mask covers indexes 62 to 65: two bytes end the first line after 3D (61), and two begin
    // the second. The third line starts at 128, which is 80 in hex.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 8), "3D ** **");  // the mask goes on across the line end
    EXPECT_EQ(lines[1].substr(0, 19), "1.250 TX ncu ** ** ");
    EXPECT_EQ(lines[2], "1.250 TX ncu 80 81");
    EXPECT_EQ(wire_trace::FormatLines("0.000 ", false, TraceChannel::Udp, bytes.data(), 1, {}), "0.000 RX udp 00\n");
}

TEST_F(WireTraceTest, SerialVersionAndUploadAreTracedByteForByte) {
    sim::Simulator s;
    auto u = std::make_shared<sim::UploadDevice>();
    sim::FrameDevice d;
    sim::UploadDevice::Attach(d, u);
    // Puts the prepared device, with the upload behaviour attached, in place of the simulator's
    // own.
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
    // Makes sure a whole upload took place first; a trace of a run that stopped early could still
    // match its equally short transcript.
    ASSERT_TRUE(u->Current().ended) << boxes.Lines().join('\n').toStdString();
    ASSERT_EQ(u->Current().image, image);
    form->ConnectLink();

    const auto trace = ReadTraceFile(tracePath);
    const auto transcript = s.Transcript();
    // ReadTraceFile has joined the lines, so the comparison covers the whole exchange, whatever
    // the line breaks.
    EXPECT_EQ(trace.at("TX serial"), Traced(Concatenated(transcript, sim::TranscriptEntry::Received)));
    EXPECT_EQ(trace.at("RX serial"), Traced(Concatenated(transcript, sim::TranscriptEntry::Sent)));
    // Just TX and RX of the serial channel: nothing was recorded under another name.
    EXPECT_EQ(trace.size(), 2u);
}

// The relay keeps the raw bytes of both directions, which gives an independent record to hold the
// trace against, including the code that the trace must hide.
TEST_F(WireTraceTest, AUnitRoutedRequestIsTracedWithTheAccessCodeMasked) {
    sim::NcuUnit unit;
    sim::FrameDevice d;
    // Must be the address entered in Device_ID below.
    d.address = 6;
    unit.AddDevice(d);
    RecordingRelay relay(unit.Start(0));
    form->RadioGroup1->SetItemIndex(1);
    form->NCU_CheckBox->setChecked(true);
    form->IP->setEditText("127.0.0.1");
    // The tool is sent to the relay, which connects onward to the unit's real port.
    form->ncu.port = relay.port();
    form->Device_ID->setText("6");
    ASSERT_EQ(form->ConnectLink(), 1);
    form->ReadVersion(0);
    ASSERT_TRUE(unit.WaitForClient(false, 2000));
    form->ConnectLink();

    const auto trace = ReadTraceFile(tracePath);
    // The login is the first message: the header, then the code and its zero byte.
    const Bytes sent = relay.Up();
    TracedBytes up = Traced(sent);
    const std::string code = sim::kNcuDefaultAccessCode;
    // Guards the iterator ranges below: a shorter login would make them run past the end.
    ASSERT_GE(sent.size(), kNcuHeaderSize + code.size() + 1);
    EXPECT_EQ(Bytes(sent.begin() + kNcuHeaderSize, sent.begin() + kNcuHeaderSize + code.size()),
              Bytes(code.begin(), code.end()));
    EXPECT_EQ(sent[kNcuHeaderSize + code.size()], 0);
    // The expected trace is the raw record with just the code's positions replaced. Its closing
    // zero byte stays in clear, so the comparison fails both when the mask is too short and when
    // it is too long.
    for (size_t i = 0; i < code.size(); ++i) up[kNcuHeaderSize + i] = kMaskedByte;
    EXPECT_EQ(trace.at("TX ncu"), up);
    EXPECT_EQ(trace.at("RX ncu"), Traced(relay.Down()));
    EXPECT_EQ(trace.size(), 2u);
}
