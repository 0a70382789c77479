// The engine's operations run without a window: each holds its own state and talks
// only to its route and its host, so two of them can run at once in one process.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "isp/BatchUpdate.h"
#include "isp/CommandUpload.h"
#include "isp/UpdateVerification.h"
#include "ident/VersionAskers.h"
#include "link/COM_Class.h"
#include "route/Route.h"
#include "sim/ControllerDevice.h"
#include "sim/Simulator.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/Loopback.h"

namespace {

// A host that keeps its own boxes and status, and needs no fixed pauses (the
// simulated devices are ready at once).
class RecordingHost : public CommandUploadHost {
public:
    MsgResult Box(const QString& text, const QString& caption, MsgIcon, MsgButtons) override {
        boxes.push_back(caption + ": " + text);
        return MsgResult::Ok;
    }
    void NumberedFailure(Result result, const QString& text, MsgIcon icon) override {
        Box(text, "ERROR No. " + QString::number(result.code), icon, MsgButtons::Ok);
    }
    void Status(const QString& text) override { status = text; }
    void Progress(int percent) override { progress.push_back(percent); }
    void Pause(int) override {}
    bool StopRequested() const override { return false; }

    std::vector<QString> boxes;
    QString status;
    std::vector<int> progress;
};

CommandUploadRequest UploadOf(const std::vector<uint8_t>& image, uint32_t deviceId) {
    CommandUploadRequest r;
    r.model = 0;  // NarrowFrame commands, 64-byte blocks
    r.deviceId = deviceId;
    r.controllerAddress = 2;
    r.image = image;
    return r;
}

std::shared_ptr<sim::UploadDevice> AttachUpload(sim::FrameDevice& device) {
    auto u = std::make_shared<sim::UploadDevice>();
    sim::UploadDevice::Attach(device, u);
    return u;
}

void ExpectArrived(const sim::UploadDevice& u, const std::vector<uint8_t>& image) {
    const sim::UploadRecord r = u.Current();
    EXPECT_TRUE(r.ended);
    EXPECT_TRUE(r.image == image) << r.image.size() << " bytes arrived, " << image.size() << " sent";
    EXPECT_TRUE(r.problems.empty()) << (r.problems.empty() ? "" : r.problems.front());
}

}  // namespace

// Two command uploads at the same time: one straight to a device over TCP, one
// through a RIZ controller on a serial line to the device behind it. Both images
// arrive byte for byte, and each operation's boxes, status and progress stay its own.
TEST(EngineOperations, TwoCommandUploadsRunAtOnceOverTwoRoutes) {
    sim::Simulator tcpSim;
    sim::FrameDevice direct;
    direct.address = 1;
    const auto directUpload = AttachUpload(direct);
    tcpSim.SetDevices({direct});
    COM_Class tcpLink;
    ASSERT_EQ(OpenLoopbackLink(tcpLink, tcpSim.StartTcp()), 0);

    sim::Simulator serialSim;
    sim::FrameDevice inner;
    inner.address = 5;
    const auto relayedUpload = AttachUpload(inner);
    sim::ControllerDevice controller;
    controller.address = 2;
    controller.bus = {inner};
    serialSim.SetDevices({controller.AsFrameDevice()});
    COM_Class serialLink;
    serialLink.linkMode = LinkSerial;
    serialLink.baudRate = 115200;
    const std::string pty = serialSim.StartPty();
    std::strncpy(serialLink.portName, pty.c_str(), sizeof serialLink.portName - 1);
    ASSERT_EQ(serialLink.Open(0), 0);

    const std::vector<uint8_t> first = Firmware(6000, 3);
    const std::vector<uint8_t> second = Firmware(4000, 9);
    route::DirectRoute directRoute(tcpLink);
    route::ControllerRoute controllerRoute(serialLink, 2, false);
    RecordingHost directHost, relayedHost;
    CommandUpload directRun(tcpLink, directRoute, directHost, UploadOf(first, 1));
    CommandUpload relayedRun(serialLink, controllerRoute, relayedHost, UploadOf(second, 5));

    CommandUpload::Outcome directOutcome{}, relayedOutcome{};
    std::thread a([&] { directOutcome = directRun.Run(); });
    std::thread b([&] { relayedOutcome = relayedRun.Run(); });
    a.join();
    b.join();

    EXPECT_EQ(directOutcome, CommandUpload::Outcome::Succeeded);
    EXPECT_EQ(relayedOutcome, CommandUpload::Outcome::Succeeded);
    ExpectArrived(*directUpload, first);
    ExpectArrived(*relayedUpload, second);
    for (const RecordingHost* host : {&directHost, &relayedHost}) {
        EXPECT_TRUE(host->boxes.empty()) << host->boxes.front().toStdString();
        EXPECT_EQ(host->status, "ROM Updata OK.");
        ASSERT_FALSE(host->progress.empty());
        EXPECT_EQ(host->progress.back(), 100);
    }
    // 6000 bytes in 64-byte blocks: 94 block steps and the final 100.
    EXPECT_EQ(directHost.progress.size(), 95u);
    EXPECT_EQ(relayedHost.progress.size(), 64u);
}

// A failed step ends the operation with its own numbered box, on its own host.
TEST(EngineOperations, AFailedSizeStepIsSaidOnTheOperationsHost) {
    sim::Simulator s;
    sim::FrameDevice d;
    d.address = 1;
    const auto upload = AttachUpload(d);
    upload->AddFault({sim::UploadStepKind::Size, -1, -1, false, 3});
    s.SetDevices({d});
    COM_Class link;
    ASSERT_EQ(OpenLoopbackLink(link, s.StartTcp()), 0);

    route::DirectRoute route(link);
    RecordingHost host;
    CommandUpload run(link, route, host, UploadOf(Firmware(256), 1));
    EXPECT_EQ(run.Run(), CommandUpload::Outcome::Failed);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_TRUE(host.boxes[0].endsWith(": upload file header error")) << host.boxes[0].toStdString();
    EXPECT_TRUE(host.boxes[0].startsWith("ERROR No. ")) << host.boxes[0].toStdString();
    EXPECT_EQ(upload->Requests(sim::UploadStepKind::Block), 0u);
}

// The batch's order without a window: a lost link fails the device in progress
// with its reason and is connected again before the next device; a changed image
// or a stop starts no further device.
TEST(EngineOperations, TheBatchGoesOnAfterALostLinkAndStopsWhereItMust) {
    struct Host : BatchHost {
        std::vector<std::string> log;
        bool connected = true;
        uint32_t loseLinkAt = 0, changeImageBefore = 0, stopBefore = 0, currentAt = 0;
        uint32_t current = 0;
        bool StopRequested() const override { return current + 1 == stopBefore; }
        bool ImageUnchanged() override { return current + 1 != changeImageBefore; }
        void ImageChanged() override { log.push_back("image changed"); }
        void BeginDevice(uint32_t id) override { current = id; }
        bool LinkConnected() override { return connected; }
        void Connect() override {
            log.push_back("connect");
            connected = true;
        }
        void Disconnect() override {
            log.push_back("disconnect");
            connected = false;
        }
        DeviceUpdateOutcome UpdateDevice(uint32_t id) override {
            if (id == loseLinkAt) return {false, "ERROR No. -19: Upload error!", "connection closed by the device", false, "", "", ""};
            if (id == currentAt) return {false, "QJ-R1000 V 1.05: SKIPPED", "", true, "V 1.05", "V 1.05", "SKIPPED"};
            return {true, "ROM Updata OK.", "", false, "", "", ""};
        }
        DeviceUpdateOutcome DeviceNotReached(uint32_t) override {
            return {false, "Error: Can't connect", "", false, "", "", ""};
        }
        void DeviceDone(const BatchDeviceResult& r) override {
            log.push_back(std::to_string(r.id) + ' ' + BatchResultName(r.result).toStdString() + ' ' +
                          r.said.toStdString());
        }
    };

    Host lost;
    lost.loseLinkAt = 2;
    BatchSummary s = RunBatchUpdate({1, 2, 3}, lost);
    EXPECT_EQ(lost.log, (std::vector<std::string>{
                            "1 OK ROM Updata OK.",
                            "disconnect",
                            "2 FAILED ERROR No. -19: Upload error! (link lost: connection closed by the device)",
                            "connect",
                            "3 OK ROM Updata OK.",
                        }));
    EXPECT_EQ(s.succeeded, 2u);
    EXPECT_FALSE(s.AllSucceeded());

    Host changed;
    changed.changeImageBefore = 2;
    s = RunBatchUpdate({1, 2, 3}, changed);
    EXPECT_EQ(changed.log,
              (std::vector<std::string>{"1 OK ROM Updata OK.", "image changed", "2 NOT-TRIED ", "3 NOT-TRIED "}));
    EXPECT_EQ(s.done, 1u);

    // A device already current is skipped, and counts as succeeded.
    Host stopped;
    stopped.currentAt = 1;
    stopped.stopBefore = 3;
    s = RunBatchUpdate({1, 2, 3}, stopped);
    EXPECT_EQ(stopped.log, (std::vector<std::string>{"1 SKIPPED QJ-R1000 V 1.05: SKIPPED", "2 OK ROM Updata OK.",
                                                     "3 NOT-TRIED "}));
    EXPECT_EQ(s.done, 2u);
    EXPECT_EQ(s.succeeded, 2u);
    EXPECT_EQ(s.skipped, 1u);
}

// A transient failure is tried again on a fresh link, a refusal never; after the
// failure limit no new device starts.
TEST(EngineOperations, TheBatchRetriesTransientFailuresAndStopsAtTheFailureLimit) {
    struct Host : BatchHost {
        std::vector<std::string> log;
        bool connected = true;
        std::map<uint32_t, int> silentAttempts;  // attempts that time out, per device
        std::set<uint32_t> refusing;
        bool ImageUnchanged() override { return true; }
        void ImageChanged() override {}
        void BeginDevice(uint32_t) override {}
        bool LinkConnected() override { return connected; }
        void Connect() override {
            log.push_back("connect");
            connected = true;
        }
        void Disconnect() override {
            log.push_back("disconnect");
            connected = false;
        }
        DeviceUpdateOutcome UpdateDevice(uint32_t id) override {
            DeviceUpdateOutcome o;
            if (refusing.count(id)) {
                o.said = "ERROR No. -20: the device refused";
            } else if (silentAttempts[id] > 0) {
                --silentAttempts[id];
                o.said = "ERROR No. -10: no answer";
                o.transient = true;
            } else {
                o.updated = true;
                o.said = "ROM Updata OK.";
            }
            return o;
        }
        DeviceUpdateOutcome DeviceNotReached(uint32_t) override { return {}; }
        void Retrying(uint32_t id, int attempt, const QString&) override {
            log.push_back("retry " + std::to_string(id) + " #" + std::to_string(attempt));
        }
        void FailureLimitReached(size_t n) override { log.push_back("limit " + std::to_string(n)); }
        void DeviceDone(const BatchDeviceResult& r) override {
            log.push_back(std::to_string(r.id) + ' ' + BatchResultName(r.result).toStdString());
        }
    };

    Host h;
    h.silentAttempts[1] = 1;  // drops its first attempt
    h.silentAttempts[2] = 5;  // never answers
    h.refusing = {3};
    BatchSummary s = RunBatchUpdate({1, 2, 3, 4}, h, BatchOptions{2, 0});
    EXPECT_EQ(h.log, (std::vector<std::string>{"retry 1 #2", "disconnect", "connect", "1 OK", "retry 2 #2",
                                               "disconnect", "connect", "retry 2 #3", "disconnect", "connect",
                                               "2 FAILED", "3 FAILED", "4 OK"}));
    EXPECT_EQ(s.succeeded, 2u);
    EXPECT_EQ(s.retries, 3u);

    Host limited;
    limited.refusing = {1, 2};
    s = RunBatchUpdate({1, 2, 3, 4}, limited, BatchOptions{0, 2});
    EXPECT_EQ(limited.log, (std::vector<std::string>{"1 FAILED", "2 FAILED", "limit 2", "3 NOT-TRIED", "4 NOT-TRIED"}));
    EXPECT_TRUE(s.failureLimitReached);
    EXPECT_EQ(s.done, 2u);
}

// The verdict that ends an update, from what the device said before and after.
TEST(UpdateVerdict, JudgesWhatTheDeviceSaysAfterTheUpdate) {
    const DeviceIdentity before{"QJ-R1000", "V 1.00", 39};
    struct Case {
        const char* what;
        std::optional<DeviceIdentity> after;
        QString expected;
        Verdict verdict;
    };
    const Case cases[] = {
        {"new version", DeviceIdentity{"QJ-R1000", "V 1.05 b01", 39}, "", Verdict::Ok},
        {"expected prefix", DeviceIdentity{"QJ-R1000", "V 1.05 b01", 39}, "V 1.05", Verdict::Ok},
        {"same version", DeviceIdentity{"QJ-R1000", "V 1.00", 39}, "", Verdict::Unchanged},
        {"silent", std::nullopt, "", Verdict::NoAnswer},
        {"another name", DeviceIdentity{"QJ-A2000", "V 1.05", 39}, "", Verdict::WrongDevice},
        {"another type", DeviceIdentity{"QJ-R1000", "V 1.05", 40}, "", Verdict::WrongDevice},
        {"not the expected", DeviceIdentity{"QJ-R1000", "V 1.04", 39}, "V 1.05", Verdict::Mismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JudgeUpdate(before, c.after, c.expected), c.verdict);
    }
    EXPECT_TRUE(VersionMatches("V 1.05 b01", "V 1.05"));
    EXPECT_FALSE(VersionMatches("V 1.050", "V 1.06"));
    EXPECT_FALSE(VersionMatches("V 1.05", ""));
    for (const Verdict v : {Verdict::NoAnswer, Verdict::WrongDevice, Verdict::Mismatch}) EXPECT_TRUE(VerdictFails(v));
    for (const Verdict v : {Verdict::Ok, Verdict::Unchanged, Verdict::Skipped, Verdict::Off})
        EXPECT_FALSE(VerdictFails(v));
}

// A device that restarts after its update is asked about once a second until it
// answers; one that stays silent ends the wait at its limit.
TEST(UpdateVerdict, AwaitsTheRestartingDeviceAboutOnceASecond) {
    sim::Simulator s;
    sim::FrameDevice d;
    d.address = 3;
    d.identityAnswers = true;
    d.major = 1;
    d.minor = 5;
    s.SetDevices({d});
    COM_Class link;
    ASSERT_EQ(OpenLoopbackLink(link, s.StartTcp()), 0);
    ident::LinkVersionAsker asker(link, ident::ReadNarrow, ReplyReading::Single, 300);
    bus::ProbePlan plan;

    // Silent for its first two questions, then it answers the third, two seconds on.
    sim::Fault silent;
    silent.kind = sim::Fault::NoAnswer;
    silent.persistent = true;
    s.SetFault(silent);
    int asked = 0;
    op::Host host;
    const auto start = std::chrono::steady_clock::now();
    const std::optional<DeviceIdentity> after = AwaitDevice(
        [&] {
            if (++asked == 3) s.ClearFault();
            return AskIdentity(asker, plan, 3);
        },
        host, 10000);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->device, "QJ-R1000");
    EXPECT_EQ(after->version, "V 1.05 b00");
    EXPECT_EQ(asked, 3);
    EXPECT_GE(tookMs, 1900);
    EXPECT_LT(tookMs, 3000);

    // Nobody at address 9: the wait ends at its limit.
    const auto silentStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(AwaitDevice([&] { return AskIdentity(asker, plan, 9); }, host, 1500).has_value());
    const auto silentMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - silentStart).count();
    EXPECT_GE(silentMs, 1500);
    EXPECT_LT(silentMs, 2600);
}
