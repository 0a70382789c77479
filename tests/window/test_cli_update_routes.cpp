// zentrup-cli update on the routes of the update button other than the serial
// command upload, each against kelvarn-sim in its own process: the command upload
// over TCP/IP, the network update over UDP, and a loader family (--model) through
// its loader into the command upload that follows it. Real pauses throughout.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <unistd.h>

#include "support/Images.h"
#include "support/Programs.h"
#include "support/QStringPrinter.h"
#include "support/QuickRestart.h"
#include "support/QtApp.h"

namespace {

// The simulated device comes back after the update, from a brief restart, with the
// version it ran before: the update ends with that verdict on the status bar.
const QString kUnchanged =
    "STATUS=QJ-R1000 V 1.00 b00 -> V 1.00 b00: UNCHANGED\nINITIAL=\nVERIFY=UNCHANGED\n"
    "FWVER_BEFORE=V 1.00 b00\nFWVER_AFTER=V 1.00 b00\n";

QString WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
    return path;
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits until the simulator has put `path` in place (it renames a finished file
// into it), or the deadline.
bool WaitForFile(const QString& path, int timeoutMs) {
    if (QFile::exists(path)) return true;
    QFileSystemWatcher watcher({QFileInfo(path).absolutePath()});
    QEventLoop loop;
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, [&] {
        if (QFile::exists(path)) loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!QFile::exists(path)) loop.exec();
    return QFile::exists(path);
}

uint16_t FreeUdpPort() {
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

// XDG_DATA_HOME of the programs this test starts; the caller's value comes back at the end.
class ScopedDataHome {
public:
    explicit ScopedDataHome(const QString& path)
        : had_(qEnvironmentVariableIsSet("XDG_DATA_HOME")), old_(qgetenv("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", path.toLocal8Bit());
    }
    ~ScopedDataHome() {
        if (had_) qputenv("XDG_DATA_HOME", old_);
        else qunsetenv("XDG_DATA_HOME");
    }

private:
    bool had_;
    QByteArray old_;
};

class CliUpdateRoutes : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        ASSERT_TRUE(dir.isValid());
    }
    // The loader files lie beside the program: zentrup-cli linked (or copied) into
    // the test's directory, where the test puts them.
    QString CliInTestDirectory() {
        const QString cli = dir.filePath("zentrup-cli");
        if (::link(ProgramPath("zentrup-cli").toUtf8().constData(), cli.toUtf8().constData()) != 0) {
            EXPECT_TRUE(QFile::copy(ProgramPath("zentrup-cli"), cli));
        }
        return cli;
    }
    // Runs that copy to its end (at most timeoutMs).
    static ProgramRun Run(const QString& cli, const QStringList& args, int timeoutMs) {
        QProcess p;
        p.start(cli, args);
        return FinishProgram(p, timeoutMs);
    }
    // `cli` updates a reader of family 11 (type 0xB1) in its boot loader on a serial
    // line with a 3000-byte image; *arrived is what the reader received.
    ProgramRun UpdateFamily11InItsLoader(const QString& cli, QByteArray* image, QByteArray* arrived) {
        *image = FirmwareBytes(3000);
        const QString file = WriteFile(dir.filePath("fw.bin"), *image);
        const QString received = dir.filePath("received.bin");
        SimProcess sim(QStringList{"--pty", "--boot-loader", "--type", "0xB1", "--upload-to", received} +
                       QuickRestart(kQuickRestartAfterInitializeMs));
        EXPECT_FALSE(sim.ptyPath().isEmpty());
        const ProgramRun r = Run(cli,
                                 {"--com", sim.ptyPath(), "--type", "3", "--model", "11", "--response-ms", "300",
                                  "--yes", "update", file},
                                 90000);
        *arrived = ReadFile(received);
        return r;
    }
    QTemporaryDir dir;
};

TEST_F(CliUpdateRoutes, CommandUploadOverTcp) {
    const QByteArray image = FirmwareBytes(1500);
    const QString file = WriteFile(dir.filePath("fw.bin"), image);
    const QString received = dir.filePath("received.bin");
    SimProcess sim(QStringList{"--tcp", "0", "--upload-to", received} + QuickRestart());
    ASSERT_FALSE(sim.tcpPort().isEmpty());

    // QJ-A over WiFi uploads by commands; on "19200" the TCP link carries it all.
    const ProgramRun r = RunProgram("zentrup-cli",
                                    {"--tcp", "127.0.0.1", "--port", sim.tcpPort(), "--family", "A", "--wifi",
                                     "--baud", "19200", "--no-init", "--yes", "update", file},
                                    60000);

    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ReadFile(received), image);
    EXPECT_EQ(r.out, kUnchanged);
    EXPECT_TRUE(r.err.startsWith("WRONG: Can't find file mark !!! To continue ISP? -> Yes\nprogress 33%\n"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith("progress 100%\n")) << r.err.toStdString();
}

TEST_F(CliUpdateRoutes, CommandUploadThroughANetworkControlUnit) {
    const QByteArray image = FirmwareBytes(1400);
    const QString file = WriteFile(dir.filePath("fw.bin"), image);
    const QString received = dir.filePath("received.bin");
    SimProcess sim(QStringList{"--ncu", "0", "--upload-to", received} + QuickRestart(kQuickRestartRelayedMs));
    ASSERT_FALSE(sim.ncuPort().isEmpty());
    ASSERT_TRUE(QDir(dir.path()).mkpath("config/Zentrup"));
    WriteFile(dir.filePath("config/Zentrup/zentrup-tool.ini"), QString("[ncu]\nport=%1\n").arg(sim.ncuPort()).toUtf8());

    const ProgramRun r = RunProgram("zentrup-cli",
                                    {"--tcp", "127.0.0.1", "--family", "A", "--wifi", "--via", "ncu", "--baud", "19200",
                                     "--no-init", "--yes", "update", file},
                                    60000, {"XDG_CONFIG_HOME=" + dir.filePath("config")});

    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ReadFile(received), image);
    EXPECT_EQ(r.out, kUnchanged);
}

TEST_F(CliUpdateRoutes, NetworkUpdateOverUdp) {
    const QByteArray image = FirmwareBytes(1300);
    const QString file = WriteFile(dir.filePath("fw.bin"), image);
    const QString received = dir.filePath("received.bin");
    SimProcess sim({"--udp", "0", "--upload-to", received});
    ASSERT_FALSE(sim.udpPort().isEmpty());
    // The tool's settings point the update at the simulator's port.
    ASSERT_TRUE(QDir(dir.path()).mkpath("config/Zentrup"));
    WriteFile(dir.filePath("config/Zentrup/zentrup-tool.ini"),
              QString("[update]\ndevicePort=%1\nlocalPort=%2\n").arg(sim.udpPort()).arg(FreeUdpPort()).toUtf8());

    // QJ-R on TCP/IP takes the image over UDP; no link is connected for it.
    const ProgramRun r = RunProgram("zentrup-cli", {"--tcp", "127.0.0.1", "--no-connect", "--yes", "update", file},
                                    60000, {"XDG_CONFIG_HOME=" + dir.filePath("config")});

    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Nobody answers at the device's command port (4660): not verified.
    EXPECT_EQ(r.out, "INITIAL=\nVERIFY=OFF\nFWVER_BEFORE=\nFWVER_AFTER=\n");
    EXPECT_EQ(r.err, "WRONG: Can't find file mark !!! To continue ISP? -> Yes\n"
                     "progress 16%\nprogress 33%\nprogress 50%\nprogress 66%\nprogress 83%\nprogress 100%\n" +
                         file + ": ROM Updata OK\n");
    ASSERT_TRUE(WaitForFile(received, 5000));
    EXPECT_EQ(ReadFile(received), image);
}

TEST_F(CliUpdateRoutes, LoaderFamilyThroughItsLoaderIntoTheCommandUpload) {
    const QString cli = CliInTestDirectory();
    const QByteArray loader = FirmwareBytes(700, 3);
    WriteFile(dir.filePath("ISP_LOADER0.Dat"), loader);
    QByteArray image, arrived;

    const ProgramRun r = UpdateFamily11InItsLoader(cli, &image, &arrived);

    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(arrived, image);
    EXPECT_EQ(r.out, kUnchanged);
    // The model check passed without a question. The loader stage shows its progress
    // (its first 512-byte block of the 3700 bytes of loader and image), then the
    // command upload of the hand-over the image's.
    EXPECT_EQ(r.err, "progress 13%\n"
                   "WRONG: Can't find file mark !!! To continue ISP? -> Yes\n"
                   "progress 16%\nprogress 33%\nprogress 50%\nprogress 66%\nprogress 83%\nprogress 100%\n");
}

TEST_F(CliUpdateRoutes, LoaderFamilyWithoutItsLoaderStops) {
    const QString cli = CliInTestDirectory();  // and no loader beside it
    const ScopedDataHome data(dir.filePath("data"));
    const QString file = WriteFile(dir.filePath("fw.bin"), FirmwareBytes(3000));
    SimProcess sim({"--pty", "--boot-loader", "--type", "0xB1"});
    ASSERT_FALSE(sim.ptyPath().isEmpty());
    const ProgramRun r =
        Run(cli, {"--com", sim.ptyPath(), "--type", "3", "--model", "11", "--yes", "update", file}, 30000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Update Warning No.2: ISP Code Check Error !\n");
    // The status line tells where the loader was looked for, in order.
    EXPECT_EQ(r.out, "STATUS=Loader file ISP_LOADER0.Dat not found in: " + dir.path() + "/, " +
                         dir.filePath("data") + "/zentrup-tool/, /usr/share/zentrup-tool/\nINITIAL=\n"
                     "VERIFY=\nFWVER_BEFORE=V 1.00 b00\nFWVER_AFTER=\n");
}

// An installed zentrup-cli lies in a folder the user cannot write: the loader put
// into the user's data folder is taken from there.
TEST_F(CliUpdateRoutes, LoaderFamilyTakesItsLoaderFromTheUsersDataFolder) {
    const QString cli = CliInTestDirectory();  // and no loader beside it
    const ScopedDataHome data(dir.filePath("data"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("data/zentrup-tool")));
    const QByteArray loader = FirmwareBytes(700, 5);
    WriteFile(dir.filePath("data/zentrup-tool/ISP_LOADER0.Dat"), loader);
    QByteArray image, arrived;

    const ProgramRun r = UpdateFamily11InItsLoader(cli, &image, &arrived);

    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, kUnchanged);
    EXPECT_EQ(arrived, image);
}

TEST(SimCommandLine, NewDevicesAreDocumentedAndCheckedForConflicts) {
    const ProgramRun help = RunProgram("kelvarn-sim", {"--help"});
    for (const char* option : {"--udp PORT", "--ncu PORT", "--boot-loader"})
        EXPECT_TRUE(help.out.contains(option)) << option;
    EXPECT_EQ(RunProgram("kelvarn-sim", {"--boot-loader", "--riz", "2"}).exitCode, 2);
    EXPECT_EQ(RunProgram("kelvarn-sim", {"--ncu", "0", "--text", "V1"}).exitCode, 2);
    EXPECT_EQ(RunProgram("kelvarn-sim", {"--udp", "70000"}).exitCode, 2);
}

}  // namespace
