// zentrup-cli update and init as a script would use them, against kelvarn-sim on a
// pseudo-terminal (real pauses, a separate process on each side).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <utility>

#include "support/Images.h"
#include "support/Programs.h"
#include "support/QStringPrinter.h"
#include "support/QuickRestart.h"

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
    SimProcess sim(QStringList{"--pty", "--upload-to", received} + QuickRestart(kQuickRestartAfterInitializeMs));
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
    SimProcess sim(QStringList{"--pty", "--riz", "2", "--address", "5", "--upload-to", received} +
                   QuickRestart(kQuickRestartRelayedMs));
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

namespace {

// The result and detail of the first update in the record kept under `env`.
std::pair<QString, QString> FirstUpdateRecord(const QStringList& env) {
    constexpr int kResult = 15, kDetail = 17;
    const QString out = RunProgram("zentrup-cli", {"log", "--operation", "update"}, 30000, env).out;
    for (const QString& line : out.split('\n')) {
        const QStringList fields = line.mid(7).split('\t');
        if (line.startsWith("RECORD=") && fields.size() > kDetail) return {fields[kResult], fields[kDetail]};
    }
    return {};
}

// A simulated device on a pseudo-terminal, an image with a mark for it (so the
// file raises no question of its own) and a service record of their own.
struct MarkedImageUpdate {
    MarkedImageUpdate(int imageBytes, const QStringList& deviceOptions)
        : env{"XDG_DATA_HOME=" + dir.filePath("data")},
          file(WriteBytesFile(dir.filePath("fw.bin"), WithMark(Firmware(imageBytes), {}))),
          sim(QStringList{"--pty", "--upload-to", dir.filePath("received.bin")} + deviceOptions) {}
    ProgramRun Update(const QStringList& options = {}) const {
        return RunProgram("zentrup-cli", QStringList{"--com", sim.ptyPath()} + options + QStringList{"update", file},
                          60000, env);
    }
    QTemporaryDir dir;
    const QStringList env;
    const QString file;
    SimProcess sim;
};

}  // namespace

// After an image that went through, No to Initialize keeps the device's data: the
// update succeeded, and Initialize's result says it was declined.
TEST(CliUpdate, DecliningInitializeAfterAGoodUpdateIsNoFailure) {
    const MarkedImageUpdate run(1100, QStringList{"--version-after", "1.05"} +
                                          QuickRestart(kQuickRestartAfterInitializeMs));
    ASSERT_FALSE(run.sim.ptyPath().isEmpty());

    const ProgramRun r = run.Update();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith("WARNING: Are you sure you want the device to initialize? -> Cancel\n"))
        << r.err.toStdString();
    EXPECT_EQ(r.out,
              "STATUS=QJ-R1000 V 1.00 b00 -> V 1.05 b00: OK\nINITIAL=Initialize declined\nVERIFY=OK\n"
              "FWVER_BEFORE=V 1.00 b00\nFWVER_AFTER=V 1.05 b00\n");
    EXPECT_EQ(FirstUpdateRecord(run.env),
              std::make_pair(QString("OK"), QString("QJ-R1000 V 1.00 b00 -> V 1.05 b00: OK; Initialize declined")));

    // The batch counts it the same.
    const ProgramRun batch = run.Update({"--ids", "1"});
    EXPECT_EQ(batch.exitCode, 0) << batch.err.toStdString();
    EXPECT_TRUE(batch.out.startsWith("UPDATED=1\tOK\t")) << batch.out.toStdString();
}

// A file picked by mistake is asked about before anything is sent (No unless
// --yes), and inspect refuses it.
TEST(CliUpdate, AFileThatIsPlainlyNoFirmwareIsAskedAboutAndRefusedByInspect) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString received = dir.filePath("received.bin");
    SimProcess sim({"--pty", "--upload-to", received});
    ASSERT_FALSE(sim.ptyPath().isEmpty());
    QByteArray notes;
    while (notes.size() < 2000) notes += "V 1.05: the door relay holds for the time set.\r\n";
    const QString text = dir.filePath("fw.bin");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(notes);
    f.close();

    const ProgramRun r = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "update", text});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "WRONG: File is not firmware (plain text) !!! To continue ISP? -> No\n");
    EXPECT_FALSE(QFile::exists(received));

    const ProgramRun inspect = RunProgram("zentrup-cli", {"inspect", text});
    EXPECT_EQ(inspect.exitCode, 1);
    EXPECT_EQ(inspect.err, "WRONG: File is not firmware (plain text) !!!\n");
    EXPECT_TRUE(inspect.out.contains("KIND=BIN\nSIZE=" + QString::number(notes.size()) + "\n")) << inspect.out.toStdString();
}

// A transfer that fails once blocks have gone leaves the device with part of an
// image: the status bar and the record say so. One that never reached the device
// does not.
TEST(CliUpdate, AFailedTransferSaysTheDeviceMayHoldAPartialImage) {
    const MarkedImageUpdate run(6000, {"--silent-block", "2"});
    ASSERT_FALSE(run.sim.ptyPath().isEmpty());
    const QString notice = "the device may hold a partial image and may not start: run the update again";

    const ProgramRun r = run.Update({"--no-init"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(run.file + ": upload file data error\n")) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("STATUS=Update failed: " + notice + "\n")) << r.out.toStdString();
    // After the failure box the upload shows last.
    const auto [result, detail] = FirstUpdateRecord(run.env);
    EXPECT_EQ(result, "FAILED");
    EXPECT_TRUE(detail.startsWith("ERROR No. ") && detail.endsWith(": Upload error!; " + notice)) << detail.toStdString();

    // No device at that address: nothing of the image went out.
    const ProgramRun silent = run.Update({"--no-init", "--device-id", "9"});
    EXPECT_EQ(silent.exitCode, 1);
    EXPECT_FALSE(silent.out.contains("partial image")) << silent.out.toStdString();
}
