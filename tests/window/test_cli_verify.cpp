// zentrup-cli update's verdicts as a script reads them, against kelvarn-sim devices
// that come back with new firmware, stay silent, come back as another device or
// already run the wanted version: one device at a time, and a batch of them.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "support/Images.h"
#include "support/Programs.h"
#include "support/QStringPrinter.h"

namespace {

QString WriteImage(const QTemporaryDir& dir) { return WriteBytesFile(dir.filePath("fw.bin"), Firmware(1100)); }

const QStringList kCliBase = {"--no-init", "--yes", "--verify-timeout", "2"};

// A simulated device with `device`'s options on a pseudo-terminal of its own, and
// zentrup-cli updating it with `options`, started at once; with a folder, and so a
// service record, of its own.
struct OneDeviceUpdate {
    OneDeviceUpdate(const QStringList& device, const QStringList& options)
        : file(WriteImage(dir)),
          received(dir.filePath("received.bin")),
          sim(QStringList{"--pty", "--upload-to", received} + device) {
        if (sim.ptyPath().isEmpty()) return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        cli.setProcessEnvironment(env);
        cli.start(ProgramPath("zentrup-cli"),
                  QStringList{"--com", sim.ptyPath()} + kCliBase + options + QStringList{"update", file});
        started = cli.waitForStarted(5000);
        cli.closeWriteChannel();
    }
    // Its end (at most timeoutMs) and what it wrote.
    ProgramRun Wait(int timeoutMs) { return started ? FinishProgram(cli, timeoutMs) : ProgramRun{}; }
    QTemporaryDir dir;
    const QString file, received;
    SimProcess sim;
    QProcess cli;
    bool started = false;
};

}  // namespace

TEST(CliVerify, EachVerdictEndsTheUpdate) {
    struct Case {
        const char* what;
        QStringList device;   // kelvarn-sim device options
        QStringList options;  // zentrup-cli update options
        QString verdict, before, after;
        int exitCode;
        bool updated;
    };
    const Case cases[] = {
        {"new firmware after a restart", {"--version-after", "1.05", "--restart-ms", "1500"}, {}, "OK", "V 1.00 b00",
         "V 1.05 b00", 0, true},
        {"the same firmware", {}, {}, "UNCHANGED", "V 1.00 b00", "V 1.00 b00", 0, true},
        {"never back", {"--dead-after-update"}, {}, "NO-ANSWER", "V 1.00 b00", "", 1, true},
        {"another device", {"--name-after", "KS-200", "--version-after", "1.05"}, {}, "WRONG-DEVICE", "V 1.00 b00",
         "V 1.05 b00", 1, true},
        {"not the expected firmware", {"--version-after", "1.04"}, {"--expect-version", "V 1.05"}, "MISMATCH",
         "V 1.00 b00", "V 1.04 b00", 1, true},
        {"verification off", {"--version-after", "1.05"}, {"--no-verify"}, "OFF", "", "", 0, true},
        {"already current", {"--version", "1.05"}, {"--expect-version", "V 1.05"}, "SKIPPED", "V 1.05 b00",
         "V 1.05 b00", 0, false},
        {"already current, forced", {"--version", "1.05"}, {"--expect-version", "V 1.05", "--force"}, "UNCHANGED",
         "V 1.05 b00", "V 1.05 b00", 0, true},
        // The expected text is a whole version: "V 1.0" is no "V 1.05".
        {"a shorter expected version", {"--version", "1.05"}, {"--expect-version", "V 1.0"}, "MISMATCH",
         "V 1.05 b00", "V 1.05 b00", 1, true},
        // Old firmware gives the basic answer, named by its type byte; the new one
        // answers the device-information request with its own name.
        {"new firmware answers with its own name", {"--basic-before-update", "--version-after", "1.05"}, {}, "OK",
         "V 1.00 b00", "V 1.05 b00", 0, true},
        // It answers with the old firmware for a while after the update's own tail,
        // then restarts into the new one.
        {"an answer before the restart", {"--answers-before-restart", "1500", "--restart-ms", "500",
                                          "--version-after", "1.05"},
         {}, "OK", "V 1.00 b00", "V 1.05 b00", 0, true},
    };
    // Each case is a device and an update of its own, and each spends most of its
    // time in the device's pauses: a few run at once.
    constexpr size_t kAtOnce = 4;
    const size_t count = std::size(cases);
    for (size_t first = 0; first < count; first += kAtOnce) {
        std::vector<std::unique_ptr<OneDeviceUpdate>> runs;
        for (size_t i = first; i < std::min(first + kAtOnce, count); ++i)
            runs.push_back(std::make_unique<OneDeviceUpdate>(cases[i].device, cases[i].options));
        for (size_t i = first; i < first + runs.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.what);
            OneDeviceUpdate& run = *runs[i - first];
            const ProgramRun r = run.Wait(60000);

            ASSERT_TRUE(run.started);
            EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
            EXPECT_EQ(QFile::exists(run.received), c.updated);
            EXPECT_TRUE(r.out.endsWith("\nVERIFY=" + c.verdict + "\nFWVER_BEFORE=" + c.before + "\nFWVER_AFTER=" +
                                       c.after + "\n"))
                << r.out.toStdString();
            EXPECT_EQ(r.err.contains("Verify after update: "), c.exitCode != 0) << r.err.toStdString();
        }
    }
}

// A TCP device that drops its connection while it restarts is connected again and
// judged. (On "19200" the upload leaves the TCP link alone around it.)
TEST(CliVerify, ARestartingTcpDeviceIsVerified) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = WriteImage(dir);
    const QString received = dir.filePath("received.bin");
    SimProcess sim({"--tcp", "0", "--upload-to", received, "--drop-at-restart", "--restart-ms", "800",
                    "--version-after", "1.05"});
    ASSERT_FALSE(sim.tcpPort().isEmpty());

    const ProgramRun r = RunProgram("zentrup-cli",
                                    QStringList{"--tcp", "127.0.0.1", "--port", sim.tcpPort(), "--type", "1",
                                                "--model", "0", "--baud", "19200"} +
                                        kCliBase + QStringList{"update", file},
                                    60000);

    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(received));
    EXPECT_TRUE(r.out.endsWith("\nVERIFY=OK\nFWVER_BEFORE=V 1.00 b00\nFWVER_AFTER=V 1.05 b00\n"))
        << r.out.toStdString() << r.err.toStdString();
}

// One device of each kind on one line: the result lines carry each device's versions
// and verdict, the skipped device counts as succeeded, and the failures fail the batch.
TEST(CliVerify, ABatchReportsEachDevicesVerdict) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = WriteImage(dir);
    auto to = [&](int id) { return dir.filePath(QString("received-%1.bin").arg(id)); };
    SimProcess sim({"--pty", "--address", "1", "--upload-to", to(1), "--version-after", "1.05",
                    "--device", "--upload-to", to(2), "--version", "1.05",
                    "--device", "--upload-to", to(3), "--dead-after-update",
                    "--device", "--upload-to", to(4), "--name-after", "KS-200", "--version-after", "1.05",
                    "--device", "--upload-to", to(5), "--version-after", "1.04"});
    ASSERT_FALSE(sim.ptyPath().isEmpty());

    const ProgramRun r = RunProgram("zentrup-cli",
                                    QStringList{"--com", sim.ptyPath()} + kCliBase +
                                        QStringList{"--expect-version", "V 1.05", "update", file, "--ids", "1-6"},
                                    120000);

    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 7) << r.out.toStdString();
    EXPECT_EQ(lines[0], "UPDATED=1\tOK\tQJ-R1000 V 1.00 b00 -> V 1.05 b00: OK\tV 1.00 b00\tV 1.05 b00\tOK\t");
    EXPECT_EQ(lines[1], "UPDATED=2\tSKIPPED\tQJ-R1000 V 1.05 b00: SKIPPED\tV 1.05 b00\tV 1.05 b00\tSKIPPED\t");
    EXPECT_TRUE(lines[2].startsWith("UPDATED=3\tFAILED\tVerify after update: The device did not answer"))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith("\tV 1.00 b00\t\tNO-ANSWER\t")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("UPDATED=4\tFAILED\tVerify after update: Another device answers"))
        << lines[3].toStdString();
    EXPECT_TRUE(lines[3].endsWith("\tV 1.00 b00\tV 1.05 b00\tWRONG-DEVICE\t")) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].startsWith("UPDATED=5\tFAILED\tVerify after update: The device runs V 1.04 b00"))
        << lines[4].toStdString();
    EXPECT_TRUE(lines[4].endsWith("\tV 1.00 b00\tV 1.04 b00\tMISMATCH\t")) << lines[4].toStdString();
    // Nobody at 6: asked before, nothing to compare, the update's own failure.
    EXPECT_TRUE(lines[5].startsWith("UPDATED=6\tFAILED\t")) << lines[5].toStdString();
    EXPECT_TRUE(lines[5].endsWith("\t\t\t\t")) << lines[5].toStdString();
    EXPECT_EQ(lines[6], "SUMMARY=2/6");
    EXPECT_TRUE(QFile::exists(to(1)));
    EXPECT_FALSE(QFile::exists(to(2)));
}

// A re-run over devices that all run the wanted version asks each once and
// updates none.
TEST(CliVerify, ABatchOfCurrentDevicesUpdatesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = WriteImage(dir);
    const QString received = dir.filePath("received.bin");
    SimProcess sim({"--pty", "--version", "1.05", "--upload-to", received, "--device", "--version", "1.05",
                    "--upload-to", received, "--device", "--version", "1.05", "--upload-to", received});
    ASSERT_FALSE(sim.ptyPath().isEmpty());

    const ProgramRun r = RunProgram("zentrup-cli",
                                    QStringList{"--com", sim.ptyPath()} + kCliBase +
                                        QStringList{"--expect-version", "V 1.05", "update", file, "--ids", "1-3"},
                                    60000);

    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.count("\tSKIPPED\t"), 6) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith("SUMMARY=3/3\n"));
    EXPECT_FALSE(QFile::exists(received));
    EXPECT_FALSE(r.err.contains("progress")) << r.err.toStdString();
}
