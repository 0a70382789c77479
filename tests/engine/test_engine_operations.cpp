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
#include "isp/RestartLink.h"
#include "isp/UpdateVerification.h"
#include "ident/BusProbe.h"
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
    CommandUpload directRun(directRoute, directHost, UploadOf(first, 1));
    CommandUpload relayedRun(controllerRoute, relayedHost, UploadOf(second, 5));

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
    CommandUpload run(route, host, UploadOf(Firmware(256), 1));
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
        std::set<uint32_t> lostInInitialize;  // take the image, then lose the link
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
            } else if (lostInInitialize.count(id)) {
                log.push_back("image to " + std::to_string(id));
                o.said = "ERROR No. -19: the link went";
                o.linkResult = -19;
                o.linkLost = "connection closed by the device";
                o.imageTaken = true;
            } else if (silentAttempts[id] > 0) {
                --silentAttempts[id];
                o.said = "ERROR No. -10: no answer";
                o.linkResult = -10;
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

    // A device that took the image and lost the link in the Initialize after it
    // never gets the image a second time; the dead link is made afresh.
    Host initialize;
    initialize.lostInInitialize = {1};
    s = RunBatchUpdate({1, 2}, initialize, BatchOptions{2, 0});
    EXPECT_EQ(initialize.log,
              (std::vector<std::string>{"image to 1", "disconnect", "1 FAILED", "connect", "2 OK"}));
    EXPECT_EQ(s.retries, 0u);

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
    // Old firmware named from the catalogue by its type byte (the basic answer).
    const DeviceIdentity basic{"0xe5", "V 1.00 b2b", 0xe5, false};
    struct Case {
        const char* what;
        std::optional<DeviceIdentity> before, after;
        QString expected;
        Verdict verdict;
    };
    const Case cases[] = {
        {"new version", before, DeviceIdentity{"QJ-R1000", "V 1.05 b01", 39}, "", Verdict::Ok},
        {"expected, with a build after a blank", before, DeviceIdentity{"QJ-R1000", "V 1.05 b01", 39}, "V 1.05",
         Verdict::Ok},
        {"expected, a longer version", before, DeviceIdentity{"QJ-R1000", "V 1.050", 39}, "V 1.05",
         Verdict::Mismatch},
        {"same version", before, DeviceIdentity{"QJ-R1000", "V 1.00", 39}, "", Verdict::Unchanged},
        {"silent", before, std::nullopt, "", Verdict::NoAnswer},
        {"another name", before, DeviceIdentity{"QJ-A2000", "V 1.05", 39}, "", Verdict::WrongDevice},
        {"another type", before, DeviceIdentity{"QJ-R1000", "V 1.05", 40}, "", Verdict::WrongDevice},
        {"not the expected", before, DeviceIdentity{"QJ-R1000", "V 1.04", 39}, "V 1.05", Verdict::Mismatch},
        // New firmware answers the device-information request with its own name.
        {"basic answer before, information after", basic, DeviceIdentity{"QJ-R1000", "V 1.05 b01", 0x10, true}, "",
         Verdict::Ok},
        {"information before, basic after", DeviceIdentity{"QJ-R1000", "V 1.00", 0x10, true},
         DeviceIdentity{"0xe5", "V 1.05", 0xe5, false}, "", Verdict::Ok},
        {"two information answers with two names", DeviceIdentity{"QJ-R1000", "V 1.00", 0, true},
         DeviceIdentity{"KS-350", "V 1.05", 0, true}, "", Verdict::WrongDevice},
        {"another kind, the old version", basic, DeviceIdentity{"QJ-R1000", "V 1.00 b2b", 0, true}, "",
         Verdict::Unchanged},
        // Silent before the update (an interrupted one): judged by the expected version.
        {"silent before, expected after", std::nullopt, DeviceIdentity{"QJ-R1000", "V 1.05 b01", 39}, "V 1.05",
         Verdict::Ok},
        {"silent before, another after", std::nullopt, DeviceIdentity{"QJ-R1000", "V 1.04", 39}, "V 1.05",
         Verdict::Mismatch},
        {"silent before and after", std::nullopt, std::nullopt, "V 1.05", Verdict::NoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JudgeUpdate(c.before, c.after, c.expected), c.verdict);
    }
    for (const Verdict v : {Verdict::NoAnswer, Verdict::WrongDevice, Verdict::Mismatch}) EXPECT_TRUE(VerdictFails(v));
    for (const Verdict v : {Verdict::Ok, Verdict::Unchanged, Verdict::Skipped, Verdict::Off, Verdict::Stopped})
        EXPECT_FALSE(VerdictFails(v));
    EXPECT_EQ(VerdictName(Verdict::Stopped), "STOPPED");
}

// The expected version matches the whole version, or the version up to a blank.
TEST(UpdateVerdict, AnExpectedVersionMatchesAWholeVersion) {
    struct Case {
        const char* version;
        const char* expected;
        bool matches;
    };
    const Case cases[] = {
        {"V 1.05", "V 1.05", true},      {"V 1.05 b01", "V 1.05", true},  {"V 1.05 b01", "V 1.05 b01", true},
        {" V 1.05 b01 ", "V 1.05 ", true}, {"V 1.050", "V 1.05", false},  {"V 1.05", "V 1.0", false},
        {"V 1.05 b01", "V 1.0", false},  {"V 1.0f", "V 1.0", false},     {"V 1.05", "V 1.05 b01", false},
        {"V 1.05", "", false},           {"V 1.05b01", "V 1.05", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionMatches(c.version, c.expected), c.matches) << c.version << " / " << c.expected;
}

// A reader that gives its scripted answers in turn (nullopt: silence), the last
// one again once the script has run out; it counts its questions and their times.
struct ScriptedDevice {
    std::vector<std::optional<DeviceIdentity>> script;
    std::vector<int64_t> askedAtMs;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::optional<DeviceIdentity> operator()() {
        askedAtMs.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        const size_t i = std::min(askedAtMs.size() - 1, script.size() - 1);
        return script[i];
    }
};

// A stop asked for after a given number of questions.
class StoppingHost : public op::Host {
public:
    explicit StoppingHost(const ScriptedDevice& device, size_t after) : device_(device), after_(after) {}
    bool StopRequested() const override { return device_.askedAtMs.size() >= after_; }

private:
    const ScriptedDevice& device_;
    size_t after_;
};

// The restart wait: an answer before the restart is not the verdict, another
// version is taken at once, and the old one only after silence or at the end.
TEST(UpdateVerdict, AnAnswerBeforeTheRestartIsNotTheVerdict) {
    const DeviceIdentity oldFw{"QJ-R1000", "V 1.00", 39}, newFw{"QJ-R1000", "V 1.05", 39};
    const std::nullopt_t silent = std::nullopt;
    struct Case {
        const char* what;
        std::optional<DeviceIdentity> before;
        QString expected;
        std::vector<std::optional<DeviceIdentity>> script;
        std::optional<QString> taken;  // the version taken (nullopt: none)
        size_t questions;              // 0: until the end of the wait
    };
    const Case cases[] = {
        {"old, then the new firmware", oldFw, "", {oldFw, oldFw, silent, newFw}, "V 1.05", 4},
        {"another version at once", oldFw, "", {newFw}, "V 1.05", 1},
        {"old, silent, old again: the same firmware restarted", oldFw, "", {oldFw, silent, oldFw}, "V 1.00", 3},
        {"never silent, always old: taken at the end", oldFw, "", {oldFw}, "V 1.00", 0},
        {"silent to the end", oldFw, "", {silent}, std::nullopt, 0},
        {"nothing known before: the expected version at once", std::nullopt, "V 1.05", {newFw}, "V 1.05", 1},
        {"nothing known before: another version waits", std::nullopt, "V 1.05", {oldFw, silent, oldFw}, "V 1.00", 3},
    };
    op::Host host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDevice device{c.script};
        const AwaitOutcome out = AwaitRestartedDevice(std::ref(device), host, 900, c.before, c.expected);
        EXPECT_FALSE(out.stopped);
        ASSERT_EQ(out.answer.has_value(), c.taken.has_value());
        if (c.taken) EXPECT_EQ(out.answer->version, *c.taken);
        if (c.questions) {
            EXPECT_EQ(device.askedAtMs.size(), c.questions);
        } else {
            // Asked about every 250 ms to the end of the wait: at 0, 250, 500, 750, 900.
            EXPECT_GE(device.askedAtMs.size(), 4u);
            EXPECT_LE(device.askedAtMs.size(), 6u);
            EXPECT_GE(device.askedAtMs.back(), 880);
        }
        for (size_t i = 1; i < device.askedAtMs.size() && i < 4; ++i)
            EXPECT_NEAR(device.askedAtMs[i] - device.askedAtMs[i - 1], kAskEveryMs, 60) << "question " << i;
    }
}

// A stop during the wait is no silence of the device: the verdict says STOPPED.
TEST(UpdateVerdict, AStoppedWaitIsNotNoAnswer) {
    ScriptedDevice device{{std::nullopt}};
    StoppingHost host(device, 2);
    UpdateVerification v(VerifySettings{true, "", false, 10000});
    v.Begin(DeviceIdentity{"QJ-R1000", "V 1.00", 39}, [] { return std::nullopt; });
    const auto start = std::chrono::steady_clock::now();
    v.Finish(std::ref(device), host);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(v.verdict(), Verdict::Stopped);
    EXPECT_FALSE(v.after().has_value());
    EXPECT_EQ(v.StatusLine(), "QJ-R1000 V 1.00 -> wait stopped: STOPPED");
    EXPECT_EQ(v.ShownFor(true).verdict, "STOPPED");
}

// With an expected version, a device that was silent before the update (the re-run
// after an interrupted one) is still asked afterwards and judged against it.
TEST(UpdateVerdict, AnExpectedVersionIsCheckedAlsoWhenTheDeviceWasSilentBefore) {
    op::Host host;
    struct Case {
        const char* what;
        QString expected;
        std::optional<DeviceIdentity> after;
        Verdict verdict;
    };
    const Case cases[] = {
        {"the expected version", "V 1.05", DeviceIdentity{"QJ-R1000", "V 1.05 b01", 39}, Verdict::Ok},
        {"another version", "V 1.05", DeviceIdentity{"QJ-R1000", "V 1.04 b01", 39}, Verdict::Mismatch},
        {"nothing expected: not asked", "", DeviceIdentity{"QJ-R1000", "V 1.05 b01", 39}, Verdict::Off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateVerification v(VerifySettings{true, c.expected, false, 600});
        EXPECT_FALSE(v.Begin(std::nullopt, [] { return std::nullopt; }));
        int asked = 0;
        v.Finish(
            [&] {
                ++asked;
                return c.after;
            },
            host);
        EXPECT_EQ(v.verdict(), c.verdict);
        EXPECT_EQ(asked > 0, c.verdict != Verdict::Off);
    }
}

// A TCP device that drops its connection while it restarts is reached again at
// the same address and port, and its answer taken.
TEST(UpdateVerdict, ARestartingTcpDeviceIsConnectedAgain) {
    sim::Simulator s;
    sim::FrameDevice d;
    d.address = 3;
    d.identityAnswers = true;
    d.minor = 5;
    s.SetDevices({d});
    COM_Class link;
    ASSERT_EQ(OpenLoopbackLink(link, s.StartTcp()), 0);
    ident::LinkVersionAsker asker(link, ident::ReadNarrow, ReplyReading::PassForeign, 300);
    bus::ProbePlan plan;
    const auto probe = [&] { return bus::ProbeDevice(asker, plan, 3); };

    // Its first two answers: the connection closed.
    sim::Fault drop;
    drop.kind = sim::Fault::DropConnection;
    drop.persistent = true;
    s.SetFault(drop);
    int asked = 0;
    op::Host host;
    const AwaitOutcome out = AwaitRestartedDevice(
        [&] {
            if (++asked == 3) s.ClearFault();
            return AskReconnecting(link, probe);
        },
        host, 5000, DeviceIdentity{"QJ-R1000", "V 1.00 b00", 39}, "");
    ASSERT_TRUE(out.answer.has_value());
    EXPECT_EQ(out.answer->version, "V 1.05 b00");
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(link.tcpOpen, 1);
}
