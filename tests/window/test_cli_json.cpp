// zentrup-cli --json as a script reads it: every line on standard output is one
// JSON object with an "event", the last one the "end" event with the exit status
// and the results; against kelvarn-sim like the other command-line suites.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include "sim/FrameDevice.h"
#include "sim/Simulator.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/Programs.h"
#include "support/QtApp.h"
#include "support/QuickRestart.h"
#include "support/Waiting.h"

namespace {

using Events = std::vector<QJsonObject>;

// Parses standard output as JSON Lines; a line that is not one whole object with
// an "event" fails the test, and the last event must be "end".
Events ParseEvents(const QString& out) {
    // The checks here are EXPECT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns Events. A caller therefore gets whatever was parsed, and
    // must test for an empty result before using back().
    Events events;
    // Checked on the raw text, since the split below drops empty parts and would treat a last line
    // without its newline like a whole one.
    EXPECT_TRUE(out.endsWith('\n')) << "the last line is not whole: " << out.toStdString();
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError error;
        // Text that does not parse gives a null document: isObject() is false and object() is
        // empty. Such a line still takes its place in the list, so the later checks see every line
        // in order.
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_TRUE(doc.isObject()) << "not a JSON object: " << line.toStdString();
        EXPECT_TRUE(doc.object().value("event").isString()) << "no event: " << line.toStdString();
        events.push_back(doc.object());
    }
    EXPECT_FALSE(events.empty());
    if (!events.empty()) {
        EXPECT_EQ(events.back().value("event").toString(), "end") << out.toStdString();
        // With three events this looks at 0 and 1; the last was checked above. "end" must
        // therefore occur exactly once.
        for (size_t i = 0; i + 1 < events.size(); ++i)
            EXPECT_NE(events[i].value("event").toString(), "end") << "an end before the last line";
    }
    return events;
}

// Keeps the order of the output, which lets the cases compare found[i] or devices[i] with address
// i + 1. Without a match the result is empty, so callers check the size before they index.
Events OfKind(const Events& events, const QString& kind) {
    Events out;
    for (const QJsonObject& e : events)
        if (e.value("event").toString() == kind) out.push_back(e);
    return out;
}

// Returns the path even when the file could not be opened; that failure shows only in the command
// that reads the file.
QString WriteText(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
    return path;
}

std::string Text(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

}  // namespace

TEST(CliJson, EveryCommandWritesEventsAndEndsWithItsExitStatus) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fw = WriteText(dir.filePath("fw.bin"), FirmwareBytes(1100));
    // Two Intel HEX records: four data bytes at address 0x0100, then the end record. The checksum
    // 51 is the two's complement of the sum of the bytes before it: 04+01+00+00+11+22+33+44 = AF,
    // and 100 - AF = 51, all hexadecimal.
    const QString hex = WriteText(dir.filePath("fw.hex"), ":040100001122334451\n:00000001FF\n");
    // Two devices on one line, 1 and 2, each taking uploads and restarting briefly.
    SimProcess sim(QStringList{"--pty", "--address", "1", "--upload-to", dir.filePath("d1.bin")} + QuickRestart() +
                   QStringList{"--device", "--upload-to", dir.filePath("d2.bin")} + QuickRestart());
    ASSERT_FALSE(sim.ptyPath().isEmpty());
    const QStringList line = {"--com", sim.ptyPath()};

    // One command line with its expected exit status and a check of its events. The check is a
    // std::function because the "rom" case captures the directory, which a plain function pointer
    // could not hold.
    struct Case {
        const char* name;
        QStringList args;
        int exit;
        std::function<void(const Events&, const QJsonObject& end)> check;
    };
    // The cases that use the line run in this order against the same simulator process, so a case
    // meets the devices as the ones before it left them. Both updates expect version V 1.00 b00
    // before and after.
    const Case cases[] = {
        {"version", line + QStringList{"version"}, 0,
         [](const Events&, const QJsonObject& end) {
             EXPECT_EQ(end.value("device").toString(), "QJ-R1000");
             EXPECT_EQ(end.value("fwver").toString(), "V 1.00 b00");
             // JSON numbers are doubles in Qt. A missing key is undefined, not a double, so this
             // also proves that the key is there.
             EXPECT_TRUE(end.value("type").isDouble()) << Text(end);
         }},
        {"scan", line + QStringList{"scan", "1-3", "--scan-timeout", "100"}, 0,
         [](const Events& events, const QJsonObject& end) {
             const Events found = OfKind(events, "found");
             // Guards the indexing below. An ASSERT in a check leaves only that lambda; the loop
             // over the cases goes on.
             ASSERT_EQ(found.size(), 2u);
             for (int i = 0; i < 2; ++i) {
                 EXPECT_EQ(found[i].value("id").toInt(), i + 1) << Text(found[i]);
                 EXPECT_EQ(found[i].value("device").toString(), "QJ-R1000");
                 EXPECT_EQ(found[i].value("version").toString(), "V 1.00 b00");
                 EXPECT_TRUE(found[i].value("type").isDouble());
             }
             // Counts the addresses asked, not the devices found: 1-3 is three addresses, of which
             // two answer.
             EXPECT_EQ(end.value("scanned").toInt(), 3) << Text(end);
             EXPECT_EQ(OfKind(events, "progress").back().value("percent").toInt(), 100);
         }},
        {"update, one device", line + QStringList{"--yes", "--no-init", "update", fw}, 0,
         [](const Events& events, const QJsonObject& end) {
             // The image has no mark: the question, answered by --yes.
             const Events boxes = OfKind(events, "box");
             ASSERT_FALSE(boxes.empty());
             EXPECT_EQ(boxes[0].value("caption").toString(), "WRONG");
             EXPECT_EQ(boxes[0].value("answer").toString(), "Yes") << Text(boxes[0]);
             EXPECT_FALSE(OfKind(events, "progress").empty());
             // The verdict compares versions: the device reports the same one before and after the
             // upload, so even a successful update, with exit 0, is UNCHANGED.
             EXPECT_EQ(end.value("verify").toString(), "UNCHANGED") << Text(end);
             EXPECT_EQ(end.value("fwver_before").toString(), "V 1.00 b00");
             EXPECT_EQ(end.value("fwver_after").toString(), "V 1.00 b00");
             EXPECT_TRUE(end.contains("initial"));
         }},
        {"update, a batch", line + QStringList{"--yes", "--no-init", "update", fw, "--ids", "1-2"}, 0,
         [](const Events& events, const QJsonObject& end) {
             const Events devices = OfKind(events, "device");
             ASSERT_EQ(devices.size(), 2u);
             for (int i = 0; i < 2; ++i) {
                 EXPECT_EQ(devices[i].value("id").toInt(), i + 1) << Text(devices[i]);
                 EXPECT_EQ(devices[i].value("result").toString(), "OK");
                 EXPECT_EQ(devices[i].value("version_before").toString(), "V 1.00 b00");
                 EXPECT_EQ(devices[i].value("version_after").toString(), "V 1.00 b00");
                 EXPECT_EQ(devices[i].value("verdict").toString(), "UNCHANGED");
                 EXPECT_TRUE(devices[i].value("text").isString());
                 EXPECT_EQ(devices[i].value("link").toString(), "");
             }
             // The totals of the batch stand in the end event, while the result of each device is
             // in its own "device" event: two of two here.
             EXPECT_EQ(end.value("succeeded").toInt(), 2) << Text(end);
             EXPECT_EQ(end.value("total").toInt(), 2);
         }},
        {"init", line + QStringList{"--yes", "init"}, 0,
         [](const Events& events, const QJsonObject& end) {
             const Events boxes = OfKind(events, "box");
             ASSERT_EQ(boxes.size(), 1u);
             EXPECT_EQ(boxes[0].value("answer").toString(), "OK") << Text(boxes[0]);
             EXPECT_EQ(end.value("status").toString(), "Initialize Device Finish.") << Text(end);
         }},
        {"frame", line + QStringList{"frame", "narrow", "0", "65"}, 0,
         [](const Events&, const QJsonObject& end) {
             EXPECT_TRUE(end.value("result").isDouble()) << Text(end);
             EXPECT_GT(end.value("result").toInt(), 0);
             EXPECT_FALSE(end.value("data").toString().isEmpty());
         }},
        {"inspect", {"--type", "1", "--model", "0", "inspect", fw}, 0,
         [](const Events&, const QJsonObject& end) {
             EXPECT_EQ(end.value("kind").toString(), "BIN") << Text(end);
             EXPECT_EQ(end.value("size").toInt(), 1100);
             // A SHA-256 digest is 32 bytes, written as 64 hexadecimal digits.
             EXPECT_EQ(end.value("sha256").toString().size(), 64);
             // Compared as a QJsonValue, not through toBool(), which would turn a missing key into
             // false and let it pass.
             EXPECT_EQ(end.value("mark"), QJsonValue(false));
             EXPECT_EQ(end.value("fits"), QJsonValue(true));
         }},
        {"ports", {"--map", "COM7=" + sim.ptyPath(), "ports"}, 0,
         [](const Events& events, const QJsonObject&) {
             // The list may hold other ports of the machine, so the case searches for COM7 and
             // expects neither a count nor a position. Each listed port must still have a
             // description.
             bool mapped = false;
             for (const QJsonObject& port : OfKind(events, "port")) {
                 EXPECT_TRUE(port.value("description").isString()) << Text(port);
                 mapped = mapped || port.value("name").toString() == "COM7";
             }
             EXPECT_TRUE(mapped);
         }},
        {"rom", {"rom", hex}, 0,
         [&dir](const Events&, const QJsonObject& end) {
             // The result is written beside the input under the same base name: fw.hex gives
             // fw.ROM in the temporary directory.
             EXPECT_EQ(end.value("rom").toString(), dir.filePath("fw.ROM")) << Text(end);
         }},
        {"a usage error of a command", {"--no-connect", "frame", "narrow", "0", "zz"}, 2,
         [](const Events&, const QJsonObject& end) {
             EXPECT_EQ(end.value("error").toString(), "'zz' is not a hexadecimal byte") << Text(end);
         }},
        {"a usage error of the command line", {"--bogus", "version"}, 2,
         [](const Events& events, const QJsonObject& end) {
             // An unknown option is refused before the command reports anything, so the end event
             // is the only line.
             EXPECT_EQ(events.size(), 1u);
             EXPECT_EQ(end.value("error").toString(), "unknown option --bogus") << Text(end);
         }},
        {"a failed connect", {"--com", "/dev/zentrup-missing", "version"}, 1,
         [](const Events& events, const QJsonObject& end) {
             const Events boxes = OfKind(events, "box");
             ASSERT_EQ(boxes.size(), 1u);
             EXPECT_EQ(boxes[0].value("caption").toString(), "Error") << Text(boxes[0]);
             EXPECT_EQ(boxes[0].value("text").toString(), "Can't connect !!!!");
             EXPECT_EQ(boxes[0].value("icon").toString(), "error");
             // isNull() is false for a missing key, so "answer" must be present and hold null. A
             // script can thus tell a plain message from a question.
             EXPECT_TRUE(boxes[0].value("answer").isNull()) << "a box that asks nothing has no answer";
             // "error" belongs to the usage errors with exit 2; a failed connect has exit 1 and
             // tells its reason in the box.
             EXPECT_FALSE(end.contains("error")) << Text(end);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // --json at the end: it is an option like the others, wherever it stands.
        const ProgramRun r = RunProgram("zentrup-cli", c.args + QStringList{"--json"}, 90000);
        EXPECT_EQ(r.exitCode, c.exit) << r.err.toStdString();
        const Events events = ParseEvents(r.out);
        // ParseEvents has already recorded the failure; going on would call back() on an empty
        // vector.
        if (events.empty()) continue;
        const QJsonObject& end = events.back();
        // Compared with the status the process really returned, not with c.exit, so the event and
        // the process must agree even when the status is not the expected one.
        EXPECT_EQ(end.value("exit"), QJsonValue(r.exitCode)) << Text(end);
        c.check(events, end);
    }
}

TEST(CliJson, BoxesStayOnStandardErrorAndHelpStaysText) {
    // Standard error keeps its human line beside the event.
    const ProgramRun failed = RunProgram("zentrup-cli", {"--json", "--com", "/dev/zentrup-missing", "version"});
    EXPECT_TRUE(failed.err.startsWith("Error: Can't connect !!!!\n")) << failed.err.toStdString();
    const ProgramRun usage = RunProgram("zentrup-cli", {"--json", "--bogus"});
    // Equality, not a prefix: a usage error leaves exactly this one line on standard error, and no
    // JSON.
    EXPECT_EQ(usage.err, "zentrup-cli: unknown option --bogus (see --help)\n");

    const ProgramRun help = RunProgram("zentrup-cli", {"--json", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("  --json ")) << help.out.toStdString();
}

// Ctrl-C during an upload: the last line is still the end event, with 130.
TEST(CliJson, AnInterruptedUploadEndsWithTheEndEvent) {
    EnsureQtApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = WriteBytesFile(dir.filePath("fw.bin"), Firmware(20000));
    // The device leaves block 3 unanswered: the command is waiting when the signal comes.
    sim::Simulator line;
    auto upload = std::make_shared<sim::UploadDevice>();
    sim::FrameDevice frame;
    frame.identityAnswers = true;
    sim::UploadDevice::Attach(frame, upload);
    line.SetDevices({frame});
    line.SetPlainBytesFeed(sim::UploadDevice::PlainFeed(upload));
    upload->AddFault({sim::UploadStepKind::Block, 3, 1});

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Settings and data go to the temporary directory, so the user's own configuration cannot
    // change the run.
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    cli.setProcessEnvironment(env);
    cli.start(ProgramPath("zentrup-cli"), {"--json", "--com", QString::fromStdString(line.StartPty()), "--no-init",
                                           "--yes", "update", file});
    ASSERT_TRUE(cli.waitForStarted(5000));
    // Also stops when the command exits early, so that a failed start of the upload does not use
    // up the whole minute. The next assertion tells the two outcomes apart.
    WaitUntil([&] { return upload->Requests(sim::UploadStepKind::Block) >= 4 || cli.state() == QProcess::NotRunning; },
              60000);
    // Must stay ahead of the kill: processId() is 0 once the process has ended, and kill(0,
    // SIGINT) would signal the process group of the test itself.
    ASSERT_EQ(cli.state(), QProcess::Running) << cli.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    ASSERT_TRUE(cli.waitForFinished(5000)) << "no end within 5 s of the signal";

    // A process that dies of the signal is reported as CrashExit. NormalExit shows that the
    // command caught SIGINT and ended by itself, with 130 = 128 + 2, SIGINT being signal 2.
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 130);
    const Events events = ParseEvents(QString::fromUtf8(cli.readAllStandardOutput()));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value("exit").toInt(), 130) << Text(events.back());
    EXPECT_EQ(events.back().value("interrupted"), QJsonValue(true));
}
