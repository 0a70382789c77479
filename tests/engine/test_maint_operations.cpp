// Initialize, the system parameters and the card stores as engine operations: run
// over a route and a recording host, with no window, against simulated devices and
// controllers on loopback TCP.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "link/COM_Class.h"
#include "maint/ControllerCards.h"
#include "maint/InitializeDevice.h"
#include "maint/SystemParameterRun.h"
#include "route/Route.h"
#include "sim/ControllerDevice.h"
#include "sim/ControllerTables.h"
#include "sim/Simulator.h"
#include "support/Loopback.h"
#include "sim/UploadDevice.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Boxes and status as lines, the link hooks counted; no fixed pauses (the simulated
// devices are ready at once).
class RecordingHost : public InitializeHost, public CardsHost {
public:
    MsgResult Box(const QString& text, const QString& caption, MsgIcon, MsgButtons) override {
        boxes.push_back(caption + ": " + text);
        return MsgResult::Ok;
    }
    void Status(const QString& text) override { status = text; }
    void Pause(int) override {}
    void DropLink() override { ++drops; }
    bool ReopenLink() override {
        ++reopens;
        if (reopen) reopen();
        return reopenAccepted;
    }

    std::vector<QString> boxes;
    QString status;
    int drops = 0;
    int reopens = 0;
    std::function<void()> reopen;
    bool reopenAccepted = true;
};

void OpenTcp(COM_Class& link, sim::Simulator& s) {
    ASSERT_EQ(OpenLoopbackLink(link, link.tcpPort != 0 ? link.tcpPort : s.StartTcp()), 0);
}

std::vector<sim::Request> Received(const sim::Simulator& s) {
    std::vector<sim::Request> out;
    for (const sim::TranscriptEntry& e : s.Transcript())
        if (e.dir == sim::TranscriptEntry::Received && e.request) out.push_back(*e.request);
    return out;
}

// A device with address 1 that takes the initialize command, alone or behind the
// RIZ controller numbered 2.
sim::FrameDevice InitializableDevice(std::shared_ptr<sim::UploadDevice>* upload) {
    *upload = std::make_shared<sim::UploadDevice>();
    sim::FrameDevice d;
    d.address = 1;
    sim::UploadDevice::Attach(d, *upload);
    return d;
}

sim::FrameDevice ControllerWith(std::vector<sim::FrameDevice> bus) {
    sim::ControllerDevice c;
    c.address = 2;
    c.bus = std::move(bus);
    return c.AsFrameDevice();
}

// The relay block of a command for device 1: wait value 300, the sub-command and
// its data.
Bytes RelayBlock(uint8_t sub, Bytes data) {
    Bytes b = {0x01, 0x00, 0x2C, 0x01, sub, static_cast<uint8_t>(data.size()), 0x00};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace

TEST(MaintOperations, InitializeGoesInTheFormItsRouteTakes) {
    struct Case {
        const char* name;
        InitializeForm form;
        bool behindController;
        sim::Request expected;
    };
    const Case cases[] = {
        {"narrow", InitializeForm::Narrow, false, {sim::FrameKind::Narrow, 1, 1, 1, 0x63, {0x63}}},
        {"wide", InitializeForm::Wide, false, {sim::FrameKind::Wide, 1, 1, 1, 0x63, {0x63}}},
        {"through a controller", InitializeForm::ControllerRelay, true,
         {sim::FrameKind::Wide, 1, 2, 2, 0x19, RelayBlock(0x63, {0x63})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator s;
        std::shared_ptr<sim::UploadDevice> upload;
        const sim::FrameDevice device = InitializableDevice(&upload);
        s.SetDevices({c.behindController ? ControllerWith({device}) : device});
        COM_Class link;
        OpenTcp(link, s);
        route::DirectRoute direct(link);
        route::ControllerRoute controller(link, 2, false);
        RecordingHost host;

        route::Route& route = c.behindController ? static_cast<route::Route&>(controller) : direct;
        const InitializeResult r = RunInitialize(route, host, {c.form, 1, false});

        EXPECT_EQ(r.outcome, InitializeOutcome::Finished);
        EXPECT_FALSE(r.initialStart);
        EXPECT_EQ(Received(s), std::vector<sim::Request>{c.expected});
        EXPECT_EQ(upload->Initializations(), 1u);
        EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().toStdString();
        EXPECT_EQ(host.status, "Initialize Device Finish.");
    }
}

// A refused command is numbered on the operation's host; the text form on a link
// that carries no raw bytes fails at its first command, and a restarting device's
// link is given up.
TEST(MaintOperations, InitializeFailuresAreSaidOnTheHost) {
    sim::Simulator s;
    std::shared_ptr<sim::UploadDevice> upload;
    s.SetDevices({InitializableDevice(&upload)});
    upload->AddFault({sim::UploadStepKind::Initialize, -1, 1, false, 3});
    COM_Class link;
    OpenTcp(link, s);
    route::DirectRoute route(link);

    RecordingHost refused;
    EXPECT_EQ(RunInitialize(route, refused, {InitializeForm::Narrow, 1, false}).outcome,
              InitializeOutcome::Failed);
    EXPECT_EQ(refused.boxes, std::vector<QString>{"ERROR No. -22: Target not response "});
    EXPECT_EQ(refused.status, "");

    s.ClearTranscript();
    RecordingHost text;
    const InitializeResult r = RunInitialize(route, text, {InitializeForm::Text, 1, true});
    EXPECT_EQ(r.outcome, InitializeOutcome::Ended);
    EXPECT_EQ(text.boxes, std::vector<QString>{"ERROR No. -9: Target not response "});
    EXPECT_EQ(text.drops, 1);
    EXPECT_TRUE(Received(s).empty());

    RecordingHost none;
    EXPECT_EQ(RunInitialize(route, none, {InitializeForm::NotAvailable, 1, false}).outcome,
              InitializeOutcome::Ended);
    EXPECT_EQ(none.boxes,
              std::vector<QString>{"Initialize Device: This device type cannot be initialized from here."});
    EXPECT_TRUE(Received(s).empty());
}

// Through a controller both parameters travel as relay blocks, the light first.
// A device the controller cannot reach fails both, each in its own numbered box.
TEST(MaintOperations, SystemParametersThroughAController) {
    sim::Simulator s;
    auto store = std::make_shared<sim::ParameterStore>();
    sim::FrameDevice device;
    device.address = 1;
    device.handler = sim::ParameterStore::Handler(store);
    s.SetDevices({ControllerWith({device})});
    COM_Class link;
    OpenTcp(link, s);
    route::ControllerRoute route(link, 2, false);

    RecordingHost host;
    EXPECT_TRUE(SetSystemParameters(route, host, {1, true, false}));
    EXPECT_EQ(host.boxes, std::vector<QString>{QString::fromUtf8(":  設定完成 ")});
    EXPECT_EQ(store->StandbyLight(), 0xFF);
    EXPECT_EQ(store->KeyControl(), (Bytes{0, 4}));
    const std::vector<sim::Request> sent = Received(s);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].sub, 0x19);
    EXPECT_EQ(sent[0].data, RelayBlock(0x67, {0xFF}));
    EXPECT_EQ(sent[1].data, RelayBlock(0x32, {0x00, 0x04}));

    s.ClearTranscript();
    RecordingHost unreachable;
    EXPECT_FALSE(SetSystemParameters(route, unreachable, {9, std::nullopt, true}));
    EXPECT_EQ(Received(s).size(), 1u);  // no light asked for: the key control alone
    ASSERT_EQ(unreachable.boxes.size(), 1u);
    EXPECT_TRUE(unreachable.boxes[0].endsWith(": Key Control setting fail !")) << unreachable.boxes[0].toStdString();
    EXPECT_TRUE(unreachable.boxes[0].startsWith("ERROR No. -")) << unreachable.boxes[0].toStdString();
}

// The counts come from the controller itself; a broken connection is opened again
// by the host once, and a second failure is said.
TEST(MaintOperations, CardCountsAndABrokenConnection) {
    sim::Simulator s;
    auto store = std::make_shared<sim::CardStore>();
    s.WithDevice([&](sim::FrameDevice& d) {
        d.address = 4;
        d.handler = sim::CardStore::Handler(store);
    });
    store->SetCounts(7, 8, 18);
    COM_Class link;
    OpenTcp(link, s);
    RecordingHost host;
    host.reopen = [&] { OpenTcp(link, s); };
    ControllerCards cards(link, 4, host);

    CardCountsRead read = cards.ReadCounts();
    ASSERT_TRUE(read.counts && read.fingerprintPersons);
    EXPECT_EQ(read.counts->legalCards, 7u);
    EXPECT_EQ(read.counts->cardRecords, 8u);
    EXPECT_EQ(*read.fingerprintPersons, 9u);
    const std::vector<sim::Request> sent = Received(s);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].address, 4u);
    EXPECT_EQ(sent[0].sub, 0x04);
    EXPECT_EQ(sent[1].sub, 0x24);
    EXPECT_EQ(host.reopens, 0);

    link.Close();  // a TCP link without its socket: -19
    read = cards.ReadCounts();
    EXPECT_EQ(host.reopens, 1);
    EXPECT_TRUE(read.counts && read.fingerprintPersons);
    EXPECT_TRUE(host.boxes.empty());

    // Nothing to reconnect to: the second try fails too, and says so.
    link.Close();
    host.reopen = nullptr;
    read = cards.ReadCounts();
    EXPECT_FALSE(read.counts || read.fingerprintPersons);
    EXPECT_EQ(host.boxes, std::vector<QString>{"ERROR No. -19: Read Data Error !"});
    EXPECT_EQ(cards.LastResult(), -19);

    // A reconnection that cannot be tried ends the read: no second try, no box of
    // its own, no fingerprint request.
    host.reopenAccepted = false;
    EXPECT_FALSE(cards.ReadCounts().fingerprintPersons);
    EXPECT_EQ(host.reopens, 3);
    EXPECT_EQ(host.boxes.size(), 1u);
}
