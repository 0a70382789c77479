// Many devices from a shell: zentrup-cli scan and update --ids against several
// simulated devices on one line (kelvarn-sim's --device, or the simulator library
// on a pseudo-terminal when a device must fail on purpose).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "sim/Simulator.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/Programs.h"

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Returns the path, so that a call can stand where the file name is wanted. An existing file is
// truncated.
QString WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return path;
}

QByteArray Bytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// The lines of `text` that start with `prefix`, in their order and with the prefix kept, so a test
// can compare or count one kind of output line and ignore the rest.
QStringList Lines(const QString& text, const QString& prefix) {
    QStringList out;
    for (const QString& line : text.split('\n'))
        if (line.startsWith(prefix)) out << line;
    return out;
}

// Devices 1, 2 and 3 on one pseudo-terminal, each keeping the image it receives.
struct ThreeUploadDevices {
    ThreeUploadDevices() {
        // Bus() fills `uploads` through the pointer, and the devices are in place before the
        // terminal starts, so the first request already finds them.
        sim.SetDevices(sim::UploadDevice::Bus(3, &uploads));
        pty = QString::fromStdString(sim.StartPty());
    }
    sim::Simulator sim;
    // Index i is the device with address i + 1: uploads[1] is the one reported as UPDATED=2.
    std::vector<std::shared_ptr<sim::UploadDevice>> uploads;
    QString pty;
};

}  // namespace

// Device 2 is made to fail between two good ones. The results on standard output, the messages on
// standard error and the images the devices kept must all agree on who got the update.
TEST(CliBatch, GoesOnAfterAFailedDeviceAndNamesTheFailure) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 1100 bytes is above the 1024 the update asks for. The image has no file mark, so the run
    // also needs --yes to get past that question.
    const QByteArray image = FirmwareBytes(1100);
    const QString file = WriteFile(dir.filePath("fw.bin"), image);
    ThreeUploadDevices line;
    // The middle device refuses every block of its image.
    line.uploads[1]->AddFault({sim::UploadStepKind::Block, -1, -1, false, 3});

    // Three updates run one after another in this call, hence a limit of 90 s instead of the
    // default 30 s.
    const ProgramRun r = RunProgram(
        "zentrup-cli", {"--com", line.pty, "--yes", "--no-init", "update", file, "--ids", "1-3"}, 90000);

    // One failed device is enough for exit code 1, even though the other two were updated.
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    // Standard output holds just the result lines and the summary, which counts successes over
    // requested devices: 2 of 3.
    EXPECT_EQ(r.out,
              "UPDATED=1\tOK\tROM Updata OK.\n"
              "UPDATED=2\tFAILED\tERROR No. -22: Upload error!\n"
              "UPDATED=3\tOK\tROM Updata OK.\n"
              "SUMMARY=2/3\n");
    // Indexes 0 and 2 are devices 1 and 3. A complete image in device 3 shows that the batch went
    // on after the failure.
    for (int i : {0, 2}) {
        const sim::UploadRecord got = line.uploads[static_cast<size_t>(i)]->Current();
        EXPECT_TRUE(got.ended) << i;
        EXPECT_EQ(Bytes(got.image), image) << i;
    }
    EXPECT_FALSE(line.uploads[1]->Current().ended);
    // The image was checked once before the devices, then by each device's update.
    EXPECT_EQ(Lines(r.err, "WRONG: Can't find file mark").size(), 4);
    EXPECT_TRUE(r.err.contains(QString("%1: upload file data error\n").arg(file))) << r.err.toStdString();
}

// Both files are turned down by the check that comes before the devices, so the batch ends with a
// summary of 0/3 and no UPDATED line.
TEST(CliBatch, AFileTheUpdateRefusesStopsBeforeTheFirstDevice) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ThreeUploadDevices line;
    // `box` is the whole expected standard error. The first case answers Yes to the mark question
    // and then fails on size (100 bytes, under 1024). The second is long enough but has no --yes,
    // so the question ends in No.
    const struct {
        const char* name;
        QByteArray image;
        QStringList options;
        QString box;
    } cases[] = {
        {"too short", FirmwareBytes(100), {"--yes"},
         "WRONG: Can't find file mark !!! To continue ISP? -> Yes\nError: The file size< 1024 \n"},
        {"no mark, declined", FirmwareBytes(1100), {}, "WRONG: Can't find file mark !!! To continue ISP? -> No\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same name; the second write replaces the first image.
        const QString file = WriteFile(dir.filePath("fw.bin"), c.image);
        const ProgramRun r = RunProgram("zentrup-cli", QStringList{"--com", line.pty, "--no-init"} + c.options +
                                                           QStringList{"update", file, "--ids", "1-3"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "SUMMARY=0/3\n");
        EXPECT_EQ(r.err, c.box);
    }
    // Checked after both runs: not one byte was exchanged with the devices.
    EXPECT_TRUE(line.sim.Transcript().empty());
}

// Exit code 2 stands for a command line that is refused, as against 1 for a run that failed. These
// tool calls need no simulator, and the test does not create the fw.bin they name.
TEST(CliBatch, UsageErrors) {
    // A range must not run backwards, and in the next call --ids lacks its value.
    EXPECT_EQ(RunProgram("zentrup-cli", {"--no-connect", "update", "fw.bin", "--ids", "3-1"}).exitCode, 2);
    EXPECT_EQ(RunProgram("zentrup-cli", {"--no-connect", "update", "fw.bin", "--ids"}).exitCode, 2);
    // The network update reaches the one device at the IP address.
    const ProgramRun network =
        RunProgram("zentrup-cli", {"--family", "A", "--tcp", "127.0.0.1", "--no-connect", "update", "fw.bin", "--ids", "1-2"});
    EXPECT_EQ(network.exitCode, 2);
    // The text ties the exit code to this reason and not to some other mistake in the long command
    // line.
    EXPECT_TRUE(network.err.contains("network update")) << network.err.toStdString();
    // The scan's own mistakes: an ID that is no number, a time limit of zero, and two ID lists
    // where one is allowed.
    EXPECT_EQ(RunProgram("zentrup-cli", {"--no-connect", "scan", "1,x"}).exitCode, 2);
    EXPECT_EQ(RunProgram("zentrup-cli", {"--no-connect", "scan", "--scan-timeout", "0"}).exitCode, 2);
    EXPECT_EQ(RunProgram("zentrup-cli", {"--no-connect", "scan", "1-3", "4"}).exitCode, 2);
    const ProgramRun help = RunProgram("zentrup-cli", {"--help"});
    for (const char* text : {"  update FILE --ids IDS ", "  scan [IDS] [--scan-timeout MS] "})
        EXPECT_TRUE(help.out.contains(text)) << text;
    const ProgramRun simHelp = RunProgram("kelvarn-sim", {"--help"});
    for (const char* text : {"--device", "--status N"}) EXPECT_TRUE(simHelp.out.contains(text)) << text;
    // Two devices may not share an address.
    EXPECT_EQ(RunProgram("kelvarn-sim", {"--address", "4", "--device", "--address", "4"}).exitCode, 2);
    // If the simulator accepted these options and kept running, RunProgram would kill it at the
    // time limit and return -1, so 2 shows that it refused them.
    EXPECT_EQ(RunProgram("kelvarn-sim", {"--device", "--text", "V1"}).exitCode, 2);
}

TEST(CliScan, ListsTheDevicesOnTheLineInAddressOrder) {
    // Each --device begins the options of a further device. The third is given no address and is
    // found at 8, one past the 7 before it.
    SimProcess sim({"--pty", "--address", "3", "--device", "--address", "7", "--type", "23", "--version", "2.05",
                    "--name", "KS-240", "--device", "--status", "3"});
    ASSERT_FALSE(sim.ptyPath().isEmpty());

    const ProgramRun r = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "scan", "1-10", "--scan-timeout", "60"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The device at 8 is listed although its name and version are empty. The last column is 0 on
    // this direct line and 1 in the routed scans of the next test. SCANNED counts the addresses
    // asked, not the devices found.
    EXPECT_EQ(r.out,
              "FOUND=3\tQJ-R1000\tV 1.00 b00\t0\n"
              "FOUND=7\tKS-240\tV 2.05 b00\t0\n"
              "FOUND=8\t\t\t0\n"
              "SCANNED=10\n");
    // Ten addresses make steps of 10%, so the first line is 10% and the last 100%.
    EXPECT_TRUE(r.err.startsWith("progress 10%\n")) << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith("progress 100%\n")) << r.err.toStdString();

    // Nobody there: exit status 1.
    const ProgramRun empty = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "scan", "20-22", "--scan-timeout", "20"});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.out, "SCANNED=3\n");
}

// The same scan by two routes: through a controller on the serial line, then through a network
// control unit over TCP. Both must find the devices behind them.
TEST(CliScan, ThroughAControllerAndAUnit) {
    SimProcess controller({"--pty", "--riz", "2", "--address", "4", "--device", "--address", "6"});
    ASSERT_FALSE(controller.ptyPath().isEmpty());
    // --controller 2 names the controller that --riz 2 set up above.
    const ProgramRun viaController = RunProgram(
        "zentrup-cli", {"--com", controller.ptyPath(), "--via", "riz", "--controller", "2", "scan", "1-8"});
    EXPECT_EQ(viaController.exitCode, 0) << viaController.err.toStdString();
    EXPECT_EQ(Lines(viaController.out, "FOUND="), QStringList({"FOUND=4\tQJ-R1000\tV 1.00 b00\t1",
                                                               "FOUND=6\tQJ-R1000\tV 1.00 b00\t1"}));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SimProcess unit({"--ncu", "0", "--address", "5", "--device", "--address", "9"});
    ASSERT_FALSE(unit.ncuPort().isEmpty());
    // Opening a file for writing does not create its directories, so they are made first.
    ASSERT_TRUE(QDir(dir.path()).mkpath("config/Zentrup"));
    // The unit's port is known only once the simulator has printed it. The tool gets it from a
    // settings file, and XDG_CONFIG_HOME points there for this one run, which leaves the user's
    // own settings out of the test.
    WriteFile(dir.filePath("config/Zentrup/zentrup-tool.ini"), QString("[ncu]\nport=%1\n").arg(unit.ncuPort()).toUtf8());
    const ProgramRun viaUnit = RunProgram("zentrup-cli", {"--tcp", "127.0.0.1", "--via", "ncu", "scan", "1-10"}, 30000,
                                          {"XDG_CONFIG_HOME=" + dir.filePath("config")});
    EXPECT_EQ(viaUnit.exitCode, 0) << viaUnit.err.toStdString();
    EXPECT_EQ(Lines(viaUnit.out, "FOUND="), QStringList({"FOUND=5\tQJ-R1000\tV 1.00 b00\t1",
                                                         "FOUND=9\tQJ-R1000\tV 1.00 b00\t1"}));
}
