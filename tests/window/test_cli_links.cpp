// zentrup-cli update --links: several links at once, each with a worker and a
// connection of its own, against simulated serial lines (a bus of upload devices on
// each) and network updaters on loopback addresses.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include "sim/Simulator.h"
#include "sim/UdpUpdater.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/Loopback.h"
#include "support/Programs.h"
#include "support/QStringPrinter.h"
#include "support/QtApp.h"
#include "support/Waiting.h"

namespace {

const QStringList kQuiet = {"--no-log", "--no-init", "--yes", "--no-verify"};

// One serial line with a bus of upload devices at addresses 1..count.
struct Line {
    explicit Line(uint32_t count) {
        sim.SetDevices(sim::UploadDevice::Bus(count, &devices));
        path = QString::fromStdString(sim.StartPty());
    }
    size_t Blocks() const {
        size_t n = 0;
        for (const auto& d : devices) n += d->Requests(sim::UploadStepKind::Block);
        return n;
    }
    sim::Simulator sim;
    std::vector<std::shared_ptr<sim::UploadDevice>> devices;
    QString path;
};

void WriteText(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8());
}

QByteArray Received(const sim::UploadDevice& d) {
    const std::vector<uint8_t> image = d.Current().image;
    return QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size()));
}

// The UPDATED lines, keyed "L<n>/<id>" -> result, and the whole lines for messages.
QMap<QString, QString> Results(const QString& out) {
    QMap<QString, QString> results;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith("UPDATED=")) continue;
        const QStringList c = line.mid(8).split('\t');
        if (c.size() != 7) continue;
        results.insert(c[6] + '/' + c[0], c[1]);
    }
    return results;
}

struct LinksRun {
    QTemporaryDir dir;
    QString file;
    QByteArray image;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    LinksRun() {
        image = FirmwareBytes(1100);
        file = dir.filePath("fw.bin");
        QFile f(file);
        if (f.open(QIODevice::WriteOnly)) f.write(image);
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
    }
    QString Links(const QString& text) {
        const QString path = dir.filePath("links.txt");
        WriteText(path, text);
        return path;
    }
    ProgramRun Cli(const QStringList& args, int timeoutMs = 120000) {
        QStringList env;
        env << "XDG_CONFIG_HOME=" + dir.filePath("config") << "XDG_DATA_HOME=" + dir.filePath("data");
        return RunProgram("zentrup-cli", args, timeoutMs, env);
    }
};

}  // namespace

// Three lines, two at a time, every image arriving byte for byte; a fourth link
// whose port is not there fails each of its devices while the others succeed.
TEST(CliLinks, LinksRunAtOnceAndOneDeadLinkFailsOnlyItsDevices) {
    EnsureQtApp();
    LinksRun run;
    Line a(2), b(2), c(2);
    const QString links = run.Links(QString("# the site's three lines\n"
                                            "--com %1 --ids 1-2\n"
                                            "--com %2 --ids 1,2   # the gate\n"
                                            "\n"
                                            "--com %3 --ids 1-2\n"
                                            "--com %4 --ids 5,7\n")
                                        .arg(a.path, b.path, c.path, run.dir.filePath("no-such-port")));
    // Two at a time: each link that ends lets the next one start.
    const ProgramRun r = run.Cli(kQuiet + QStringList{"update", run.file, "--links", links, "--parallel", "2"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QMap<QString, QString> results = Results(r.out);
    const QMap<QString, QString> expected = {{"L2/1", "OK"},     {"L2/2", "OK"},    {"L3/1", "OK"},
                                             {"L3/2", "OK"},     {"L5/1", "OK"},    {"L5/2", "OK"},
                                             {"L6/5", "FAILED"}, {"L6/7", "FAILED"}};
    EXPECT_EQ(results, expected) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith("SUMMARY=6/8\n")) << r.out.toStdString();
    for (const QString& line : r.out.split('\n')) {
        if (line.contains("\tFAILED\t")) {
            EXPECT_NE(line.split('\t').value(2), "") << line.toStdString();
        }
    }
    for (const Line* l : {&a, &b, &c})
        for (const auto& d : l->devices) EXPECT_EQ(Received(*d), run.image);
}

// A device that drops off during its first attempt is updated on the retry, after
// a fresh connection; one that refuses is not tried again.
TEST(CliLinks, TransientFailuresAreRetriedRefusalsAreNot) {
    EnsureQtApp();
    LinksRun run;
    Line line(2);
    line.devices[0]->SilenceFirstUploadFrom(1);
    line.devices[1]->AddFault({sim::UploadStepKind::Size, -1, -1, false, 3});
    const QString links = run.Links(QString("--com %1 --ids 1-2\n").arg(line.path));
    const ProgramRun r = run.Cli(kQuiet + QStringList{"update", run.file, "--links", links, "--retries", "2"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(Results(r.out), (QMap<QString, QString>{{QString("L1/1"), QString("OK")}, {QString("L1/2"), QString("FAILED")}})) << r.out.toStdString();
    EXPECT_EQ(Received(*line.devices[0]), run.image);
    EXPECT_EQ(line.devices[0]->Requests(sim::UploadStepKind::Start), 2u) << r.err.toStdString();
    EXPECT_EQ(line.devices[1]->Requests(sim::UploadStepKind::Start), 1u) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("device 1: attempt 2 after: ")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("device 2: attempt")) << r.err.toStdString();
    // The refusal's box names its device and link before its caption.
    const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
    const auto refusal = std::find_if(lines.begin(), lines.end(),
                                      [](const QString& l) { return l.startsWith("device 2 (L1): ERROR No. "); });
    EXPECT_NE(refusal, lines.end()) << r.err.toStdString();

    // With --json each box event of a link's device carries "device" and "link".
    Line refusing(1);
    refusing.devices[0]->AddFault({sim::UploadStepKind::Size, -1, -1, false, 3});
    const ProgramRun json = run.Cli(kQuiet + QStringList{"--json", "update", run.file, "--links",
                                                          run.Links(QString("--com %1 --ids 1\n").arg(refusing.path))});
    QStringList boxes;
    for (const QString& l : json.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject e = QJsonDocument::fromJson(l.toUtf8()).object();
        if (e.value("event") == "box" && e.contains("device"))
            boxes << QString("%1 %2 %3").arg(e.value("device").toInt()).arg(e.value("link").toString(),
                                                                            e.value("caption").toString());
    }
    ASSERT_FALSE(boxes.isEmpty()) << json.out.toStdString();
    EXPECT_TRUE(boxes.last().startsWith("1 L1 ERROR No. ")) << boxes.join('\n').toStdString();
}

// After the failure limit no new device starts on any link: the device in progress
// elsewhere ends whole, the rest are reported as not tried.
TEST(CliLinks, TheFailureLimitStartsNoNewDevice) {
    EnsureQtApp();
    LinksRun run;
    Line refusing(2), slow(3), waiting(1);
    for (const auto& d : refusing.devices) d->AddFault({sim::UploadStepKind::Size, -1, -1, false, 3});
    // Long enough that both refusals come while its first device is being written.
    for (const auto& d : slow.devices) d->SetBlockWriteMs(1500);
    const QString links = run.Links(QString("--com %1 --ids 1-2\n--com %2 --ids 1-3\n--com %3 --ids 1\n")
                                        .arg(refusing.path, slow.path, waiting.path));
    const ProgramRun r = run.Cli(
        kQuiet + QStringList{"update", run.file, "--links", links, "--parallel", "2", "--max-failures", "2"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QMap<QString, QString> expected = {{"L1/1", "FAILED"},    {"L1/2", "FAILED"},    {"L2/1", "OK"},
                                             {"L2/2", "NOT-TRIED"}, {"L2/3", "NOT-TRIED"}, {"L3/1", "NOT-TRIED"}};
    EXPECT_EQ(Results(r.out), expected) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(Received(*slow.devices[0]), run.image);
    EXPECT_EQ(slow.devices[1]->Requests(sim::UploadStepKind::Start), 0u);
    EXPECT_EQ(waiting.Blocks(), 0u);
    EXPECT_TRUE(r.err.contains("2 devices failed: no further device is started")) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith("SUMMARY=1/6\n")) << r.out.toStdString();
}

// Ctrl-C while two links update: every link abandons its exchange, no further
// device starts, each device has its line and the command ends with 130.
TEST(CliLinks, CtrlCStopsEveryLink) {
    EnsureQtApp();
    LinksRun run;
    Line a(2), b(2);
    for (Line* l : {&a, &b})
        for (const auto& d : l->devices) d->SetBlockWriteMs(400);
    const QString links = run.Links(QString("--com %1 --ids 1-2\n--com %2 --ids 1-2\n").arg(a.path, b.path));
    QProcess cli;
    cli.setProcessEnvironment(run.env);
    cli.start(ProgramPath("zentrup-cli"), kQuiet + QStringList{"update", run.file, "--links", links});
    ASSERT_TRUE(cli.waitForStarted(5000));
    ASSERT_TRUE(WaitUntil([&] { return a.Blocks() >= 2 && b.Blocks() >= 2; }, 60000))
        << cli.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    ASSERT_TRUE(cli.waitForFinished(15000)) << "no end within 15 s of Ctrl-C";
    const QString out = QString::fromUtf8(cli.readAllStandardOutput());
    EXPECT_EQ(cli.exitCode(), 130) << cli.readAllStandardError().toStdString();
    const QMap<QString, QString> results = Results(out);
    EXPECT_EQ(results.keys(), (QStringList{"L1/1", "L1/2", "L2/1", "L2/2"})) << out.toStdString();
    EXPECT_EQ(results.value("L1/2"), "NOT-TRIED");
    EXPECT_EQ(results.value("L2/2"), "NOT-TRIED");
    EXPECT_TRUE(out.endsWith("SUMMARY=0/4\n")) << out.toStdString();
    // The workers are gone with the command: the lines hear nothing more.
    const size_t blocks = a.Blocks() + b.Blocks();
    QProcess::execute("sleep", {"0.3"});
    EXPECT_EQ(a.Blocks() + b.Blocks(), blocks);
    EXPECT_EQ(a.devices[1]->Requests(sim::UploadStepKind::Start), 0u);
}

// A line that is no link is a usage error naming its number, and nothing is sent
// on the good lines before it.
TEST(CliLinks, ABadLineIsAUsageErrorBeforeAnythingIsSent) {
    EnsureQtApp();
    LinksRun run;
    Line good(1);
    const QString first = QString("--com %1 --ids 1\n").arg(good.path);
    struct Case {
        QString line;
        QString said;
    };
    const Case cases[] = {
        {"--com /dev/null --ids 1 --json", "line 2: --json is not a link's option"},
        {"--com /dev/null --ids 1 update", "line 2: 'update' is not a link's option"},
        {"--com /dev/null", "line 2: --ids is missing"},
        {"--com /dev/null --ids 3-x", "line 2: --ids: "},
        {"--com '/dev/null --ids 1", "line 2: a quote is not closed"},
        {"--com " + good.path + " --ids 2", "line 2: " + good.path + " is already the link of line 1"},
        {"--tcp 127.0.0.5 --ids 1-2", "line 2: this family takes its image over the network"},
        {"--tcp 127.0.0.5 --no-connect --ids 1", "line 2: a network update reaches the one device"},
        {"--com /dev/null --model 99 --ids 1", "line 2: --model must be 0..42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const ProgramRun r = run.Cli(kQuiet + QStringList{"update", run.file, "--links", run.Links(first + c.line)});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(c.said)) << r.err.toStdString();
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(good.Blocks(), 0u);
    EXPECT_EQ(good.devices[0]->Requests(sim::UploadStepKind::Start), 0u);
    const ProgramRun empty = run.Cli(kQuiet + QStringList{"update", run.file, "--links", run.Links("# nothing\n")});
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_TRUE(empty.err.contains("no link in the file")) << empty.err.toStdString();
}

// Network updates to several addresses at once share the tool's one update port;
// a device whose acknowledgements all go missing is tried again.
TEST(CliLinks, NetworkUpdatesRunAtOnceOverOnePort) {
    EnsureQtApp();
    LinksRun run;
    const uint16_t devicePort = FreeLoopbackUdpPort();
    std::vector<std::unique_ptr<sim::UdpUpdater>> devices;
    QString links;
    for (int i = 0; i < 3; ++i) {
        devices.push_back(std::make_unique<sim::UdpUpdater>());
        const std::string address = "127.0.0." + std::to_string(i + 2);
        devices.back()->Start(devicePort, address);
        links += QString("--tcp %1 --no-connect --device-id %2\n").arg(QString::fromStdString(address)).arg(i + 1);
    }
    // The second device's acknowledgements of its third block are lost three times:
    // the first attempt fails, the retry goes through.
    sim::UdpFault lost;
    lost.kind = sim::UdpFault::Silent;
    lost.type = sim::kUdpBlockType;
    lost.skip = 2;
    lost.count = 3;
    devices[1]->SetFault(lost);
    const uint16_t localPort = FreeLoopbackUdpPort();
    WriteText(run.dir.filePath("config/Zentrup/zentrup-tool.ini"),
              QString("[update]\ndevicePort=%1\nlocalPort=%2\n").arg(devicePort).arg(localPort));
    const ProgramRun r =
        run.Cli(kQuiet + QStringList{"update", run.file, "--links", run.Links(links), "--retries", "1"}, 180000);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(Results(r.out), (QMap<QString, QString>{{QString("L1/1"), QString("OK")},
                                                      {QString("L2/2"), QString("OK")},
                                                      {QString("L3/3"), QString("OK")}}))
        << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("L2: device 2: attempt 2 after: ")) << r.err.toStdString();
    for (const auto& d : devices) {
        EXPECT_TRUE(d->Completed());
        const std::vector<uint8_t> image = d->Image();
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size())),
                  run.image);
    }
}

// A network link's device is asked at its IP address and command port before the
// transfer and after it: it comes back with the new firmware. A device whose command
// port nobody answers ends OFF, as a network update always did.
TEST(CliLinks, ANetworkLinkGetsAVerdictWhereItsDeviceAnswers) {
    EnsureQtApp();
    LinksRun run;
    const uint16_t devicePort = FreeLoopbackUdpPort();
    sim::UdpUpdater answering, silent;
    answering.Start(devicePort, "127.0.0.1");
    silent.Start(devicePort, "127.0.0.2");
    sim::Simulator commandPort;
    sim::FrameDevice next;  // the new firmware, running once the image arrived whole
    next.identityAnswers = true;
    next.minor = 5;
    sim::UdpUpdater* updater = &answering;
    commandPort.WithDevice([&](sim::FrameDevice& dev) {
        dev.identityAnswers = true;
        dev.handler = [updater, next](const sim::Request& req) -> std::optional<sim::Reply> {
            if (!updater->Completed()) return std::nullopt;
            return next.Answer(req);
        };
    });
    const QString links = QString("--tcp 127.0.0.1 --port %1 --no-connect\n--tcp 127.0.0.2 --port 1 --no-connect\n")
                              .arg(commandPort.StartTcp());
    WriteText(run.dir.filePath("config/Zentrup/zentrup-tool.ini"),
              QString("[update]\ndevicePort=%1\nlocalPort=%2\n").arg(devicePort).arg(FreeLoopbackUdpPort()));

    const ProgramRun r = run.Cli(QStringList{"--no-log", "--no-init", "--yes", "--verify-timeout", "2", "update",
                                             run.file, "--links", run.Links(links)},
                                 120000);

    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("UPDATED=1\tOK\tQJ-R1000 V 1.00 b00 -> V 1.05 b00: OK\tV 1.00 b00\tV 1.05 b00\tOK\tL1\n"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QRegularExpression("UPDATED=1\tOK\t[^\t]*\t\t\tOFF\tL2\n"))) << r.out.toStdString();
    EXPECT_TRUE(answering.Completed());
    EXPECT_TRUE(silent.Completed());
}

// A link's worker updates only the image its command checked: a file that no longer
// holds those bytes is sent to no device.
TEST(CliLinks, AWorkerSendsOnlyTheCheckedImage) {
    EnsureQtApp();
    LinksRun run;
    Line line(1);
    const ProgramRun r = run.Cli(kQuiet + QStringList{"--com", line.path, "update", run.file, "--ids", "1",
                                                      "--image-sha256", QString(64, '0')});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(Results(r.out), (QMap<QString, QString>{{QString("/1"), QString("NOT-TRIED")}})) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("changed during the batch")) << r.err.toStdString();
    EXPECT_EQ(line.devices[0]->Requests(sim::UploadStepKind::Start), 0u);
}
