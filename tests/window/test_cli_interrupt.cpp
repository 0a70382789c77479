// Ctrl-C, SIGTERM or a hang-up during a zentrup-cli update, on each route the
// update button takes: the command stops at its next wait, sends the device nothing
// more, closes what it holds and says what the device may hold; a second signal
// ends it at once.
//
// Each simulated device holds back its answer to one request for longer than the
// test runs, and the signal goes out once the device has taken that request: the
// command is then waiting, with nothing of its own on the way to the device, so
// whatever the device takes after the signal was sent after it.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <functional>
#include <memory>
#include <vector>

#include "sim/BootLoaderDevice.h"
#include "sim/FrameDevice.h"
#include "sim/NcuUnit.h"
#include "sim/Simulator.h"
#include "sim/UdpUpdater.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/Programs.h"
#include "support/QtApp.h"
#include "support/Waiting.h"

namespace {

// Far more than the command gets through before the held-back answer.
constexpr int kImageBytes = 20000;

// One route of the update and the simulated device at its end.
struct Route {
    QStringList options;            // the window options in front of "update FILE"
    QString settings;               // zentrup-tool.ini for the run (may be empty)
    std::function<bool()> holding;  // the device has taken the request it leaves unanswered
    std::function<size_t()> taken;  // requests (frames, messages, datagrams) it has taken
    std::shared_ptr<void> device;   // keeps the device running
    QString port;                   // the serial line's pseudo-terminal, if any
};

// Whether another program could open the serial line now: the command left it
// neither locked nor in exclusive mode (the test runs as root, whom TIOCEXCL does
// not stop, so the mode itself is read).
::testing::AssertionResult PortFree(const QString& path) {
    const int fd = ::open(path.toUtf8().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return ::testing::AssertionFailure() << "does not open: " << std::strerror(errno);
    int exclusive = 0;
    const bool asked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    if (!asked) return ::testing::AssertionFailure() << "TIOCGEXCL failed";
    if (exclusive) return ::testing::AssertionFailure() << "still in exclusive mode";
    if (locked) return ::testing::AssertionFailure() << "still locked";
    return ::testing::AssertionSuccess();
}

void WriteText(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8());
}

uint16_t FreeUdpPort() {
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

// A device on a serial line that takes the command upload.
struct UploadOnALine {
    sim::Simulator line;
    std::shared_ptr<sim::UploadDevice> upload = std::make_shared<sim::UploadDevice>();
};
std::shared_ptr<UploadOnALine> DeviceTakingUploads() {
    auto d = std::make_shared<UploadOnALine>();
    sim::FrameDevice frame;
    frame.identityAnswers = true;
    sim::UploadDevice::Attach(frame, d->upload);
    d->line.SetDevices({frame});
    d->line.SetPlainBytesFeed(sim::UploadDevice::PlainFeed(d->upload));
    return d;
}

// The command upload straight to a device on a serial line, which leaves block 3
// unanswered (a block is given 5 s).
Route CommandUploadOnASerialLine() {
    auto d = DeviceTakingUploads();
    d->upload->AddFault({sim::UploadStepKind::Block, 3, 1});
    Route r;
    r.port = QString::fromStdString(d->line.StartPty());
    r.options = {"--com", r.port, "--no-init"};
    r.holding = [d] { return d->upload->Requests(sim::UploadStepKind::Block) >= 4; };
    r.taken = [d] {
        size_t n = 0;
        for (const sim::TranscriptEntry& e : d->line.Transcript()) n += e.dir == sim::TranscriptEntry::Received;
        return n;
    };
    r.device = d;
    return r;
}

// The command upload straight to a device that takes the whole image and stays
// silent while it restarts: the stop comes in the verification's wait, when the
// device holds the whole image.
Route VerificationWaitOnASerialLine() {
    auto d = DeviceTakingUploads();
    d->upload->RestartAfterImage({-1, std::nullopt});
    Route r;
    r.port = QString::fromStdString(d->line.StartPty());
    r.options = {"--com", r.port, "--no-init"};
    // The command is in its wait once it has asked the silent device a few times
    // (every 250 ms, for up to 10 s).
    auto endedAt = std::make_shared<QElapsedTimer>();
    r.holding = [d, endedAt] {
        if (!d->upload->Current().ended) return false;
        if (!endedAt->isValid()) endedAt->start();
        return endedAt->elapsed() > 1000;
    };
    // The wait asks the device again and again; what it takes is not counted.
    r.taken = [] { return size_t{0}; };
    r.device = d;
    return r;
}

size_t Count(const sim::BootLoaderDevice& dev, sim::LoaderCommand command) {
    size_t n = 0;
    for (const sim::LoaderFrameRecord& f : dev.Frames()) n += sim::ClassifyLoaderRequest(f.request) == command;
    return n;
}

// A loader family (11, type B1) on a serial line, its device in the boot loader,
// which leaves loader block 1 unanswered (a block is given 2 s).
Route LoaderRunOnASerialLine() {
    auto dev = std::make_shared<sim::BootLoaderDevice>();
    sim::FrameDevice firmware;
    firmware.identityAnswers = true;
    firmware.typeCode = 0xB1;
    dev->SetOtherRequestHandler([firmware](const sim::Request& req) -> std::optional<sim::Reply> {
        if (!firmware.Addressed(req)) return std::nullopt;
        return firmware.Answer(req);
    });
    dev->AddFault({sim::LoaderFault::Silent, sim::LoaderCommand::IspBlock, -1, 1, 0});
    Route r;
    r.port = QString::fromStdString(dev->StartPty());
    r.options = {"--com", r.port, "--type", "3", "--model", "11",
                 "--response-ms", "1000"};
    r.holding = [dev] { return Count(*dev, sim::LoaderCommand::IspBlock) >= 2; };
    r.taken = [dev] { return dev->Frames().size(); };
    r.device = dev;
    return r;
}

// A loader family on TCP/IP whose device leaves the model check's Read Version
// unanswered (family 21 has no type to check, so the update would go on to arm
// the loader). What the device takes counts its connections too: arming opens one.
Route LoaderVersionCheckOverTcp() {
    auto dev = std::make_shared<sim::BootLoaderDevice>();
    Route r;
    r.options = {"--tcp", "127.0.0.1", "--port", QString::number(dev->StartTcp()), "--type", "1", "--model", "21",
                 "--response-ms", "1000"};
    r.holding = [dev] { return Count(*dev, sim::LoaderCommand::Other) >= 1; };
    r.taken = [dev] { return dev->Frames().size() + dev->ConnectionsAccepted(); };
    r.device = dev;
    return r;
}

// The network update over UDP, whose device leaves the third block unacknowledged
// (each datagram is given 5 s).
Route NetworkUpdate() {
    auto updater = std::make_shared<sim::UdpUpdater>();
    updater->SetFault({sim::UdpFault::Silent, 0x67, 2, 0});
    Route r;
    r.settings = QString("[update]\ndevicePort=%1\nlocalPort=%2\n").arg(updater->Start()).arg(FreeUdpPort());
    r.options = {"--tcp", "127.0.0.1", "--no-connect"};
    r.holding = [updater] {
        size_t blocks = 0;
        for (const sim::UdpDatagramEntry& d : updater->ReceivedDatagrams()) blocks += !d.bytes.empty() && d.bytes[0] == 0x67;
        return blocks >= 3;
    };
    r.taken = [updater] { return updater->ReceivedCount(); };
    r.device = updater;
    return r;
}

// The command upload through a network control unit, which leaves its sixth message
// (after the login and four relayed steps) unanswered.
Route CommandUploadThroughAUnit() {
    struct Device {
        sim::NcuUnit unit;
        std::shared_ptr<sim::UploadDevice> upload = std::make_shared<sim::UploadDevice>();
    };
    auto d = std::make_shared<Device>();
    sim::FrameDevice inner;
    sim::UploadDevice::Attach(inner, d->upload);
    d->unit.AddDevice(inner);
    sim::NcuFault silent;
    silent.kind = sim::NcuFault::Silent;
    silent.skip = 5;
    d->unit.SetFault(silent);
    Route r;
    r.settings = QString("[ncu]\nport=%1\n").arg(d->unit.Start());
    r.options = {"--tcp", "127.0.0.1", "--family", "A", "--wifi", "--via", "ncu", "--baud", "19200", "--no-init"};
    r.holding = [d] { return d->unit.ReceivedMessages().size() >= 6; };
    r.taken = [d] { return d->unit.ReceivedMessages().size(); };
    r.device = d;
    return r;
}

const char* SignalName(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "?";
    }
}

}  // namespace

TEST(CliInterrupt, SigintDuringAnUploadExits130AndFreesThePort) {
    EnsureQtApp();
    struct Case {
        const char* name;
        std::function<Route()> route;
        std::vector<int> stops;  // the signals; two: both arrive before the command runs on
        const char* says = "partial image";  // what the last line says the device holds
    };
    const Case cases[] = {
        {"SIGINT during a command upload", CommandUploadOnASerialLine, {SIGINT}},
        {"SIGTERM during a command upload", CommandUploadOnASerialLine, {SIGTERM}},
        {"SIGHUP during a command upload", CommandUploadOnASerialLine, {SIGHUP}},
        {"a second signal during a command upload", CommandUploadOnASerialLine, {SIGINT, SIGTERM}},
        {"SIGINT during a loader run", LoaderRunOnASerialLine, {SIGINT}},
        {"SIGINT during the loader run's Read Version", LoaderVersionCheckOverTcp, {SIGINT}},
        {"SIGINT during a network update", NetworkUpdate, {SIGINT}},
        {"SIGINT during an upload through a network control unit", CommandUploadThroughAUnit, {SIGINT}},
        {"SIGINT in the wait for the restarting device", VerificationWaitOnASerialLine, {SIGINT},
         "the image went through, the device was not verified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = WriteBytesFile(dir.filePath("fw.bin"), Firmware(kImageBytes));
        // The loader families find their loader in the user's data folder.
        ASSERT_TRUE(QDir(dir.path()).mkpath("data/zentrup-tool"));
        WriteBytesFile(dir.filePath("data/zentrup-tool/ISP_LOADER0.Dat"), Firmware(1500, 3));
        const Route route = c.route();
        if (!route.settings.isEmpty()) WriteText(dir.filePath("config/Zentrup/zentrup-tool.ini"), route.settings);

        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        cli.setProcessEnvironment(env);
        cli.start(ProgramPath("zentrup-cli"), route.options + QStringList{"--yes", "update", file});
        ASSERT_TRUE(cli.waitForStarted(5000));
        WaitUntil([&] { return route.holding() || cli.state() == QProcess::NotRunning; }, 60000);
        ASSERT_TRUE(route.holding()) << cli.readAllStandardError().toStdString();
        const QString before = QString::fromUtf8(cli.readAllStandardError());
        const size_t takenAtSignal = route.taken();
        const auto pid = static_cast<pid_t>(cli.processId());
        if (c.stops.size() == 1) {
            ::kill(pid, c.stops[0]);
        } else {
            // Held, so the second arrives before the first has been acted on.
            ::kill(pid, SIGSTOP);
            for (int s : c.stops) ::kill(pid, s);
            ::kill(pid, SIGCONT);
        }
        ASSERT_TRUE(cli.waitForFinished(5000)) << "no end within 5 s of the signal";
        const QStringList after = QString::fromUtf8(cli.readAllStandardError()).split('\n', Qt::SkipEmptyParts);

        EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(cli.exitCode(), 130);
        EXPECT_EQ(route.taken(), takenAtSignal) << "the device received more after the signal";
        if (!route.port.isEmpty()) {
            EXPECT_TRUE(PortFree(route.port));
        }
        // Nothing of the stopped run's later boxes reaches the user: after the
        // signal, at most progress lines, and the line that says what was stopped.
        QStringList said;
        for (const QString& line : after)
            if (!line.startsWith("progress ")) said << line;
        if (c.stops.size() == 1) {
            ASSERT_EQ(said.size(), 1) << (before + "\n---\n" + after.join('\n')).toStdString();
            EXPECT_TRUE(said[0].startsWith(
                QString("zentrup-cli: interrupted (%1) during update: ").arg(SignalName(c.stops[0]))))
                << said[0].toStdString();
            EXPECT_TRUE(said[0].contains(c.says)) << said[0].toStdString();
        } else {
            // The second signal ended the command before it could say anything.
            EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
        }

        // The record says a stop was a stop, and keeps the row of an update that
        // never ended, made before anything was sent.
        const ProgramRun log = RunProgram("zentrup-cli", {"--json", "log", "--operation", "update"}, 30000,
                                          {"XDG_DATA_HOME=" + dir.filePath("data"),
                                           "XDG_CONFIG_HOME=" + dir.filePath("config")});
        const QStringList events = log.out.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(events.size(), 2) << log.out.toStdString() << log.err.toStdString();
        const QJsonObject record = QJsonDocument::fromJson(events[0].toUtf8()).object();
        EXPECT_EQ(record["result"].toString(), c.stops.size() == 1 ? "STOPPED" : "INTERRUPTED");
        if (c.stops.size() > 1) {
            EXPECT_TRUE(record["detail"].toString().contains("partial image"));
        }
    }
}
