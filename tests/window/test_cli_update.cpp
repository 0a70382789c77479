// zentrup-cli update and init as a script would use them, against kelvarn-sim on a
// pseudo-terminal (real pauses, a separate process on each side).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "support/Images.h"
#include "support/Programs.h"

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString WriteFile(const QTemporaryDir& dir, const QByteArray& bytes) {
    const QString path = dir.filePath("fw.bin");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return path;
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(CliUpdate, UploadsTheImageShowsProgressAndInitializes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray image = FirmwareBytes(1500);
    const QString file = WriteFile(dir, image);
    const QString received = dir.filePath("received.bin");
    SimProcess sim({"--pty", "--upload-to", received});
    ASSERT_FALSE(sim.ptyPath().isEmpty());

    const ProgramRun r = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "--yes", "update", file}, 60000);

    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ReadFile(received), image);
    // The status bar ends with the verdict: the simulated device comes back with
    // the version it ran before.
    EXPECT_EQ(r.out,
              "STATUS=QJ-R1000 V 1.00 b00 -> V 1.00 b00: UNCHANGED\nINITIAL=\nVERIFY=UNCHANGED\n"
              "FWVER_BEFORE=V 1.00 b00\nFWVER_AFTER=V 1.00 b00\n");
    EXPECT_TRUE(r.err.startsWith("WRONG: Can't find file mark !!! To continue ISP? -> Yes\nprogress 4%\n"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith("progress 100%\nWARNING: Are you sure you want the device to initialize? -> OK\n"))
        << r.err.toStdString();
}

TEST(CliUpdate, UploadsThroughAControllerWithoutInitializing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray image = FirmwareBytes(1100);
    const QString file = WriteFile(dir, image);
    const QString received = dir.filePath("received.bin");
    SimProcess sim({"--pty", "--riz", "2", "--address", "5", "--upload-to", received});
    ASSERT_FALSE(sim.ptyPath().isEmpty());

    const ProgramRun r = RunProgram("zentrup-cli",
                                    {"--com", sim.ptyPath(), "--via", "riz", "--controller", "2", "--device-id", "5",
                                     "--no-init", "--yes", "update", file},
                                    60000);

    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ReadFile(received), image);
    EXPECT_EQ(r.out,
              "STATUS=QJ-R1000 V 1.00 b00 -> V 1.00 b00: UNCHANGED\nINITIAL=\nVERIFY=UNCHANGED\n"
              "FWVER_BEFORE=V 1.00 b00\nFWVER_AFTER=V 1.00 b00\n");
    EXPECT_FALSE(r.err.contains("WARNING")) << r.err.toStdString();
}

TEST(CliUpdate, DeclinedQuestionsStopWithExitStatusOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = WriteFile(dir, FirmwareBytes(1100));
    const QString received = dir.filePath("received.bin");
    SimProcess sim({"--pty", "--upload-to", received});
    ASSERT_FALSE(sim.ptyPath().isEmpty());

    // No --yes: the image without a mark is not sent.
    ProgramRun r = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "update", file});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "WRONG: Can't find file mark !!! To continue ISP? -> No\n");
    // Refused before anything was sent: the device was not asked either.
    EXPECT_EQ(r.out, "INITIAL=\nVERIFY=\nFWVER_BEFORE=\nFWVER_AFTER=\n");
    EXPECT_FALSE(QFile::exists(received));

    // Nor is the device initialized.
    r = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "init"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "WARNING: Are you sure you want the device to initialize? -> Cancel\n");
    EXPECT_EQ(r.out, "INITIAL=\n");
}

TEST(CliUpdate, InitializesFrameAndTextDevices) {
    {
        SimProcess sim({"--pty"});
        ASSERT_FALSE(sim.ptyPath().isEmpty());
        const ProgramRun r = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "--yes", "init"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, "STATUS=Initialize Device Finish.\nINITIAL=\n");
    }
    SimProcess text({"--pty", "--text", "KT-300 V1.07"});
    ASSERT_FALSE(text.ptyPath().isEmpty());
    const ProgramRun r =
        RunProgram("zentrup-cli", {"--com", text.ptyPath(), "--type", "0", "--model", "5", "--yes", "init"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "STATUS=Initialize Device Finish.\nINITIAL=Initial Start\n");
}

TEST(CliUpdate, UsageErrors) {
    EXPECT_EQ(RunProgram("zentrup-cli", {"--no-connect", "update"}).exitCode, 2);
    EXPECT_EQ(RunProgram("zentrup-cli", {"--no-connect", "init", "now"}).exitCode, 2);
    const ProgramRun help = RunProgram("zentrup-cli", {"--help"});
    EXPECT_TRUE(help.out.contains("  update FILE ")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("  init ")) << help.out.toStdString();
    const ProgramRun simHelp = RunProgram("kelvarn-sim", {"--help"});
    EXPECT_TRUE(simHelp.out.contains("--upload-to FILE")) << simHelp.out.toStdString();
}
