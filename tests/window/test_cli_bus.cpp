// Many devices from a shell: zentrup-cli scan and update --ids against several
// simulated devices on one line (kelvarn-sim's --device, or the simulator library
// on a pseudo-terminal when a device must fail on purpose).
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/BootLoaderDevice.h"
#include "sim/ControllerDevice.h"
#include "sim/NcuUnit.h"
#include "sim/Simulator.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/Programs.h"
#include "support/QStringPrinter.h"
#include "support/QuickRestart.h"

namespace {

QString WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return path;
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Bytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

QStringList Lines(const QString& text, const QString& prefix) {
    QStringList out;
    for (const QString& line : text.split('\n'))
        if (line.startsWith(prefix)) out << line;
    return out;
}

// A device's result line after an update that went through: the simulated devices
// come back with the version they ran before (after a brief restart).
QString Unchanged(int id) {
    return QString("UPDATED=%1\tOK\tQJ-R1000 V 1.00 b00 -> V 1.00 b00: UNCHANGED\tV 1.00 b00\tV 1.00 b00\tUNCHANGED\t\n")
        .arg(id);
}

// Devices 1, 2 and 3 on one pseudo-terminal, each keeping the image it receives
// and restarting briefly after it.
struct ThreeUploadDevices {
    ThreeUploadDevices() {
        sim.SetDevices(sim::UploadDevice::Bus(3, &uploads));
        QuickRestart(uploads);
        pty = QString::fromStdString(sim.StartPty());
    }
    sim::Simulator sim;
    std::vector<std::shared_ptr<sim::UploadDevice>> uploads;
    QString pty;
};

}  // namespace

TEST(CliBatch, GoesOnAfterAFailedDeviceAndNamesTheFailure) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray image = FirmwareBytes(1100);
    const QString file = WriteFile(dir.filePath("fw.bin"), image);
    ThreeUploadDevices line;
    // The middle device refuses every block of its image.
    line.uploads[1]->AddFault({sim::UploadStepKind::Block, -1, -1, false, 3});

    const ProgramRun r = RunProgram(
        "zentrup-cli", {"--com", line.pty, "--yes", "--no-init", "update", file, "--ids", "1-3"}, 90000);

    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(r.out,
              Unchanged(1) + "UPDATED=2\tFAILED\tERROR No. -22: Upload error!\tV 1.00 b00\t\t\t\n" + Unchanged(3) +
                  "SUMMARY=2/3\n");
    for (int i : {0, 2}) {
        const sim::UploadRecord got = line.uploads[static_cast<size_t>(i)]->Current();
        EXPECT_TRUE(got.ended) << i;
        EXPECT_EQ(Bytes(got.image), image) << i;
    }
    EXPECT_FALSE(line.uploads[1]->Current().ended);
    // The file's question is asked once for the whole batch, and says so; each box
    // of a device's update names the device before its caption.
    EXPECT_EQ(Lines(r.err, "WRONG: Can't find file mark"),
              QStringList({"WRONG: Can't find file mark !!! To continue ISP? (3 devices) -> Yes"}));
    EXPECT_EQ(Lines(r.err, "device 2: "), QStringList({"device 2: " + file + ": upload file data error",
                                                       "device 2: ERROR No. -22: Upload error!"}))
        << r.err.toStdString();
    for (const QString& line : r.err.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith("device ") || line.startsWith("WRONG: ") || line.startsWith("progress ") ||
                    line.startsWith("zentrup-cli: "))
            << line.toStdString();

    // The same in the JSON box events: "device" beside the box's own fields.
    const ProgramRun json = RunProgram(
        "zentrup-cli", {"--json", "--com", line.pty, "--yes", "--no-init", "update", file, "--ids", "1-3"}, 90000);
    QStringList boxEvents;
    for (const QString& l : json.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject e = QJsonDocument::fromJson(l.toUtf8()).object();
        if (e.value("event") != "box") continue;
        boxEvents << (e.contains("device") ? QString::number(e.value("device").toInt()) + " " : QString("- ")) +
                         e.value("text").toString();
    }
    EXPECT_EQ(boxEvents, QStringList({"- Can't find file mark !!! To continue ISP? (3 devices)",
                                      "2 upload file data error", "2 Upload error!"}))
        << json.out.toStdString();
}

TEST(CliBatch, AFileTheUpdateRefusesStopsBeforeTheFirstDevice) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ThreeUploadDevices line;
    const struct {
        const char* name;
        QByteArray image;
        QStringList options;
        QString box;
    } cases[] = {
        {"too short", FirmwareBytes(100), {"--yes"},
         "WRONG: Can't find file mark !!! To continue ISP? (3 devices) -> Yes\nError: The file size< 1024 \n"},
        {"no mark, declined", FirmwareBytes(1100), {},
         "WRONG: Can't find file mark !!! To continue ISP? (3 devices) -> No\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = WriteFile(dir.filePath("fw.bin"), c.image);
        const ProgramRun r = RunProgram("zentrup-cli", QStringList{"--com", line.pty, "--no-init"} + c.options +
                                                           QStringList{"update", file, "--ids", "1-3"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "SUMMARY=0/3\n");
        EXPECT_EQ(r.err, c.box);
    }
    EXPECT_TRUE(line.sim.Transcript().empty());
}

TEST(CliBatch, UsageErrors) {
    EXPECT_EQ(RunProgram("zentrup-cli", {"--no-connect", "update", "fw.bin", "--ids", "3-1"}).exitCode, 2);
    EXPECT_EQ(RunProgram("zentrup-cli", {"--no-connect", "update", "fw.bin", "--ids"}).exitCode, 2);
    // The network update reaches the one device at the IP address.
    const ProgramRun network =
        RunProgram("zentrup-cli", {"--family", "A", "--tcp", "127.0.0.1", "--no-connect", "update", "fw.bin", "--ids", "1-2"});
    EXPECT_EQ(network.exitCode, 2);
    EXPECT_TRUE(network.err.contains("network update")) << network.err.toStdString();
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
    EXPECT_EQ(RunProgram("kelvarn-sim", {"--device", "--text", "V1"}).exitCode, 2);
}

TEST(CliScan, ListsTheDevicesOnTheLineInAddressOrder) {
    SimProcess sim({"--pty", "--address", "3", "--device", "--address", "7", "--type", "23", "--version", "2.05",
                    "--name", "KS-240", "--device", "--status", "3"});
    ASSERT_FALSE(sim.ptyPath().isEmpty());

    const ProgramRun r = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "scan", "1-10", "--scan-timeout", "60"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out,
              "FOUND=3\tQJ-R1000\tV 1.00 b00\t0\n"
              "FOUND=7\tKS-240\tV 2.05 b00\t0\n"
              "FOUND=8\tanswers, refuses Read Version (status 3)\t\t0\n"
              "SCANNED=10\n");
    EXPECT_TRUE(r.err.startsWith("progress 10%\n")) << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith("progress 100%\n")) << r.err.toStdString();

    // Nobody there: exit status 1.
    const ProgramRun empty = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "scan", "20-22", "--scan-timeout", "20"});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.out, "SCANNED=3\n");
}

// A connection that closes in the middle of a scan ends it: the devices found so
// far, the addresses asked, the reason, exit status 1; never an empty rest of the bus.
TEST(CliScan, ALostLinkEndsTheScanWithItsReason) {
    sim::Simulator line;
    std::vector<sim::FrameDevice> devices(3);
    for (size_t i = 0; i < devices.size(); ++i) devices[i].address = static_cast<uint32_t>(2 * i + 2);  // 2, 4, 6
    line.SetDevices(devices);
    sim::Fault drop;
    drop.kind = sim::Fault::DropConnection;
    drop.skip = 1;  // device 2 answers; the connection closes when device 4 is asked
    line.SetFault(drop);
    const QString port = QString::number(line.StartTcp());

    const ProgramRun r =
        RunProgram("zentrup-cli", {"--tcp", "127.0.0.1", "--port", port, "scan", "1-40", "--scan-timeout", "100"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("FOUND=2\t")) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith("\nSCANNED=4\n")) << r.out.toStdString();
    EXPECT_TRUE(r.err.endsWith("zentrup-cli: 127.0.0.1:" + port +
                               ": link lost during the scan after address 4 (the connection was closed)\n"))
        << r.err.toStdString();
}

TEST(CliScan, ThroughAControllerAndAUnit) {
    SimProcess controller({"--pty", "--riz", "2", "--address", "4", "--device", "--address", "6"});
    ASSERT_FALSE(controller.ptyPath().isEmpty());
    const ProgramRun viaController = RunProgram(
        "zentrup-cli", {"--com", controller.ptyPath(), "--via", "riz", "--controller", "2", "scan", "1-8"});
    EXPECT_EQ(viaController.exitCode, 0) << viaController.err.toStdString();
    EXPECT_EQ(Lines(viaController.out, "FOUND="), QStringList({"FOUND=4\tQJ-R1000\tV 1.00 b00\t1",
                                                               "FOUND=6\tQJ-R1000\tV 1.00 b00\t1"}));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SimProcess unit({"--ncu", "0", "--address", "5", "--device", "--address", "9"});
    ASSERT_FALSE(unit.ncuPort().isEmpty());
    ASSERT_TRUE(QDir(dir.path()).mkpath("config/Zentrup"));
    WriteFile(dir.filePath("config/Zentrup/zentrup-tool.ini"), QString("[ncu]\nport=%1\n").arg(unit.ncuPort()).toUtf8());
    const ProgramRun viaUnit = RunProgram("zentrup-cli", {"--tcp", "127.0.0.1", "--via", "ncu", "scan", "1-10"}, 30000,
                                          {"XDG_CONFIG_HOME=" + dir.filePath("config")});
    EXPECT_EQ(viaUnit.exitCode, 0) << viaUnit.err.toStdString();
    EXPECT_EQ(Lines(viaUnit.out, "FOUND="), QStringList({"FOUND=5\tQJ-R1000\tV 1.00 b00\t1",
                                                         "FOUND=9\tQJ-R1000\tV 1.00 b00\t1"}));
}

// ---- Batches through a relay, of a loader family, and with the link or file going ----

namespace {

// The settings file that points the tool at a unit's port; the XDG_CONFIG_HOME entry
// for the programs that read it.
QString UnitConfig(const QTemporaryDir& dir, const QString& port) {
    QDir(dir.path()).mkpath("config/Zentrup");
    WriteFile(dir.filePath("config/Zentrup/zentrup-tool.ini"), QString("[ncu]\nport=%1\n").arg(port).toUtf8());
    return "XDG_CONFIG_HOME=" + dir.filePath("config");
}

// Signalled from a simulator's thread, waited for on the test's.
class Flag {
public:
    void Raise() {
        std::lock_guard<std::mutex> lock(mu_);
        raised_ = true;
        cv_.notify_all();
    }
    bool Wait(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return raised_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool raised_ = false;
};

}  // namespace

TEST(CliBatch, ThroughAControllerAndAUnitEachListedDeviceGetsTheImage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray image = FirmwareBytes(1100);
    const QString file = WriteFile(dir.filePath("fw.bin"), image);

    // Devices 4 and 6 behind controller 2; nobody at 5: the controller says so.
    SimProcess controller(QStringList{"--pty", "--riz", "2", "--address", "4", "--upload-to", dir.filePath("c4.bin")} +
                          QuickRestart(kQuickRestartRelayedMs) +
                          QStringList{"--device", "--address", "6", "--upload-to", dir.filePath("c6.bin")} +
                          QuickRestart(kQuickRestartRelayedMs));
    ASSERT_FALSE(controller.ptyPath().isEmpty());
    const ProgramRun viaController =
        RunProgram("zentrup-cli",
                   {"--com", controller.ptyPath(), "--via", "riz", "--controller", "2", "--yes", "--no-init", "update",
                    file, "--ids", "4-6"},
                   120000);
    EXPECT_EQ(viaController.exitCode, 1) << viaController.err.toStdString();
    EXPECT_EQ(viaController.out,
              Unchanged(4) + "UPDATED=5\tFAILED\tERROR No. -20: Target not response \t\t\t\t\n" + Unchanged(6) +
                  "SUMMARY=2/3\n");
    EXPECT_EQ(ReadFile(dir.filePath("c4.bin")), image);
    EXPECT_EQ(ReadFile(dir.filePath("c6.bin")), image);

    // Devices 5 and 9 behind a unit: each update opens its own connection to it.
    SimProcess unit(QStringList{"--ncu", "0", "--address", "5", "--upload-to", dir.filePath("u5.bin")} +
                    QuickRestart(kQuickRestartRelayedMs) +
                    QStringList{"--device", "--address", "9", "--upload-to", dir.filePath("u9.bin")} +
                    QuickRestart(kQuickRestartRelayedMs));
    ASSERT_FALSE(unit.ncuPort().isEmpty());
    const ProgramRun viaUnit =
        RunProgram("zentrup-cli",
                   {"--tcp", "127.0.0.1", "--family", "A", "--wifi", "--via", "ncu", "--baud", "19200", "--yes",
                    "--no-init", "update", file, "--ids", "5,9"},
                   120000, {UnitConfig(dir, unit.ncuPort())});
    EXPECT_EQ(viaUnit.exitCode, 0) << viaUnit.err.toStdString();
    EXPECT_EQ(viaUnit.out, Unchanged(5) + Unchanged(9) + "SUMMARY=2/2\n");
    EXPECT_EQ(ReadFile(dir.filePath("u5.bin")), image);
    EXPECT_EQ(ReadFile(dir.filePath("u9.bin")), image);
}

// A relay carries one byte of the Device ID: "--ids 250-260" flashed devices 0-4,
// which nobody listed.
TEST(CliBatch, ARelayedRouteRefusesAListReachingBeyond255BeforeTheFirstDevice) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = WriteFile(dir.filePath("fw.bin"), FirmwareBytes(1100));
    std::vector<std::shared_ptr<sim::UploadDevice>> uploads;
    sim::ControllerDevice controller;
    controller.address = 2;
    controller.bus = sim::UploadDevice::Bus(4, &uploads);  // devices 1-4, where 257-260 would go
    sim::Simulator line;
    line.SetDevices({controller.AsFrameDevice()});
    sim::NcuUnit unit;
    for (const sim::FrameDevice& d : sim::UploadDevice::Bus(4, &uploads)) unit.AddDevice(d);
    const QString unitPort = QString::number(unit.Start(0));

    const struct {
        const char* name;
        QStringList route;
    } cases[] = {
        {"controller", {"--com", QString::fromStdString(line.StartPty()), "--via", "riz", "--controller", "2"}},
        {"unit", {"--tcp", "127.0.0.1", "--family", "A", "--wifi", "--via", "ncu", "--baud", "19200"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* ids : {"250-260", "1,256"}) {
            const ProgramRun r = RunProgram("zentrup-cli",
                                            c.route + QStringList{"--yes", "--no-init", "update", file, "--ids", ids},
                                            30000, {UnitConfig(dir, unitPort)});
            EXPECT_EQ(r.exitCode, 2) << ids;
            EXPECT_EQ(r.out, "") << ids;
            EXPECT_EQ(r.err, "ERROR: Through a controller or a network control unit a Device ID is 0 to 255\n") << ids;
        }
    }
    EXPECT_TRUE(line.Transcript().empty());
    EXPECT_TRUE(unit.ReceivedMessages().empty());
    for (const auto& u : uploads) EXPECT_EQ(u->Requests(sim::UploadStepKind::Start), 0u);
}

// A closed connection fails the device in progress with the reason; the batch then
// connects again and the next device is updated.
TEST(CliBatch, ALostLinkFailsTheDeviceAndTheBatchConnectsAgain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray image = FirmwareBytes(1100);
    const QString file = WriteFile(dir.filePath("fw.bin"), image);
    std::vector<std::shared_ptr<sim::UploadDevice>> uploads;
    sim::Simulator converter;
    std::vector<sim::FrameDevice> bus = sim::UploadDevice::Bus(3, &uploads);
    QuickRestart(uploads);
    // The connection closes instead of device 2's first block's answer (the restart
    // wait of device 1 asks as often as it needs, so the frames are not counted).
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    bus[1].handler = [rest = bus[1].handler, dropped](const sim::Request& req) -> std::optional<sim::Reply> {
        const bool block = req.command == 1 && (req.sub == 0x04 || req.sub == 0x67);
        if (!block || dropped->exchange(true)) return rest(req);
        sim::Reply closed;
        closed.dropConnection = true;
        return closed;
    };
    converter.SetDevices(std::move(bus));
    const QString port = QString::number(converter.StartTcp());

    const ProgramRun r = RunProgram("zentrup-cli",
                                    {"--tcp", "127.0.0.1", "--port", port, "--family", "A", "--wifi", "--baud",
                                     "19200", "--yes", "--no-init", "update", file, "--ids", "1-3"},
                                    120000);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(r.out,
              Unchanged(1) +
                  "UPDATED=2\tFAILED\tERROR No. -18: Upload error! (link lost: the connection was closed)\t"
                  "V 1.00 b00\t\t\t\n" +
                  Unchanged(3) + "SUMMARY=2/3\n");
    EXPECT_EQ(Bytes(uploads[0]->Current().image), image);
    EXPECT_FALSE(uploads[1]->Current().ended);
    EXPECT_EQ(Bytes(uploads[2]->Current().image), image);
}

// Every device gets the image that was checked: a file changed after the first
// device stops the batch.
TEST(CliBatch, AnImageFileChangedDuringTheBatchStopsIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray image = FirmwareBytes(1100);
    const QString file = WriteFile(dir.filePath("fw.bin"), image);
    ThreeUploadDevices line;
    // Before device 1 hears that its image arrived, the file is rewritten.
    line.uploads[0]->OnImage([&](const sim::UploadRecord&) { WriteFile(file, FirmwareBytes(1100, 9)); });

    const ProgramRun r = RunProgram(
        "zentrup-cli", {"--com", line.pty, "--yes", "--no-init", "update", file, "--ids", "1-3"}, 90000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Unchanged(1) + "UPDATED=2\tNOT-TRIED\t\t\t\t\t\nUPDATED=3\tNOT-TRIED\t\t\t\t\t\nSUMMARY=1/3\n");
    EXPECT_TRUE(r.err.contains("zentrup-cli: " + file + " changed during the batch: no further device is updated\n"))
        << r.err.toStdString();
    EXPECT_EQ(Bytes(line.uploads[0]->Current().image), image);
    for (size_t i : {1, 2}) EXPECT_EQ(line.uploads[i]->Requests(sim::UploadStepKind::Start), 0u) << i;
}

// A device that dropped off the line during its first attempt is tried again on
// a fresh link and said so; a device that refuses is not. With a failure limit no
// device starts after it is reached.
TEST(CliBatch, RetriesATransientFailureOnlyAndStopsAtTheFailureLimit) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray image = FirmwareBytes(1100);
    const QString file = WriteFile(dir.filePath("fw.bin"), image);
    const QString refused = "UPDATED=%1\tFAILED\tERROR No. -22: Upload error!\tV 1.00 b00\t\t\t\n";
    {
        ThreeUploadDevices line;
        line.uploads[1]->SilenceFirstUploadFrom(1);
        line.uploads[2]->AddFault({sim::UploadStepKind::Block, -1, -1, false, 3});

        const ProgramRun r = RunProgram(
            "zentrup-cli", {"--com", line.pty, "--yes", "--no-init", "update", file, "--ids", "1-3", "--retries", "2"},
            120000);

        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_EQ(r.out, Unchanged(1) + Unchanged(2) + refused.arg(3) + "SUMMARY=2/3\n");
        EXPECT_EQ(Lines(r.err, "zentrup-cli: device "),
                  QStringList({"zentrup-cli: device 2: attempt 2 after: ERROR No. -10: Upload error!"}));
        EXPECT_EQ(Bytes(line.uploads[1]->Current().image), image);
        EXPECT_EQ(line.uploads[2]->Requests(sim::UploadStepKind::Start), 1u);
    }
    {
        ThreeUploadDevices line;
        for (size_t i : {0, 1}) line.uploads[i]->AddFault({sim::UploadStepKind::Block, -1, -1, false, 3});

        const ProgramRun r = RunProgram("zentrup-cli",
                                        {"--com", line.pty, "--yes", "--no-init", "update", file, "--ids", "1-3",
                                         "--retries", "2", "--max-failures", "2"},
                                        120000);

        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_EQ(r.out, refused.arg(1) + refused.arg(2) + "UPDATED=3\tNOT-TRIED\t\t\t\t\t\nSUMMARY=0/3\n");
        EXPECT_TRUE(r.err.endsWith("zentrup-cli: 2 devices failed: no further device is started\n"))
            << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("attempt")) << r.err.toStdString();
        EXPECT_EQ(line.uploads[2]->Requests(sim::UploadStepKind::Start), 0u);
    }
}

// A family updated through its boot loader: each device in turn is switched into
// its loader, takes loader and image, and then the image by commands. (The
// simulated line answers only the device being updated, so its verification is
// left to the single update's tests.)
TEST(CliBatch, ALoaderFamilyGoesThroughItsLoaderForEachDevice) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("data/zentrup-tool"));
    const QByteArray loader = FirmwareBytes(700, 3);
    WriteFile(dir.filePath("data/zentrup-tool/ISP_LOADER0.Dat"), loader);
    const QByteArray image = FirmwareBytes(3000);
    const QString file = WriteFile(dir.filePath("fw.bin"), image);

    // Readers 1 and 2 of family 11 (type 0xB1) on one line; the boot loader answers
    // the device being updated.
    std::vector<std::shared_ptr<sim::UploadDevice>> uploads;
    std::vector<sim::FrameDevice> readers = sim::UploadDevice::Bus(2, &uploads);
    for (sim::FrameDevice& d : readers) d.typeCode = 0xB1;
    Flag firstDone;
    uploads[0]->OnImage([&](const sim::UploadRecord&) { firstDone.Raise(); });
    sim::BootLoaderDevice boot;
    boot.SetAddress(1);
    boot.SetOtherRequestHandler([readers](const sim::Request& req) -> std::optional<sim::Reply> {
        for (const sim::FrameDevice& d : readers)
            if (d.Addressed(req)) return d.Answer(req);
        return std::nullopt;
    });
    const QString pty = QString::fromStdString(boot.StartPty());

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    cli.setProcessEnvironment(env);
    cli.start(ProgramPath("zentrup-cli"), {"--com", pty, "--type", "3", "--model", "11", "--response-ms", "300", "--yes",
                                           "--no-init", "--no-verify", "update", file, "--ids", "1-2"});
    ASSERT_TRUE(cli.waitForStarted(5000));
    // The link is reopened at the user's rate for a second after device 1's image:
    // device 2's loader takes over before its first request.
    EXPECT_TRUE(firstDone.Wait(90000));
    const std::vector<uint8_t> firstLoader = boot.Received(sim::kBootLoaderTargetLoader);
    boot.ClearRecords();
    boot.SetAddress(2);
    ASSERT_TRUE(cli.waitForFinished(90000));

    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(cli.readAllStandardOutput()),
              "UPDATED=1\tOK\tROM Updata OK.\t\t\tOFF\t\nUPDATED=2\tOK\tROM Updata OK.\t\t\tOFF\t\nSUMMARY=2/2\n");
    EXPECT_EQ(Bytes(firstLoader), loader);
    EXPECT_EQ(Bytes(boot.Received(sim::kBootLoaderTargetLoader)), loader);
    for (const auto& u : uploads) EXPECT_EQ(Bytes(u->Current().image), image);
}

// The boot loader's frames carry the low byte of the Device ID: a loader-family
// update of 260 would switch device 4 into its loader. Refused before anything is
// sent, alone (exit 1) and as part of a batch list (exit 2).
TEST(CliBatch, ALoaderFamilyRefusesADeviceIdItsFramesCannotCarry) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = WriteFile(dir.filePath("fw.bin"), FirmwareBytes(3000));
    sim::BootLoaderDevice boot;
    boot.SetAddress(4);
    auto asked = std::make_shared<std::atomic<int>>(0);
    boot.SetOtherRequestHandler([asked](const sim::Request&) -> std::optional<sim::Reply> {
        ++*asked;
        return std::nullopt;
    });
    const QString pty = QString::fromStdString(boot.StartPty());
    const QString box = "ERROR: The boot loader's frames carry a Device ID of 0 to 255\n";
    const QStringList loaderFamily = {"--com", pty, "--type", "3", "--model", "11", "--yes", "--no-init"};

    const ProgramRun one = RunProgram("zentrup-cli", loaderFamily + QStringList{"--device-id", "260", "update", file});
    EXPECT_EQ(one.exitCode, 1) << one.err.toStdString();
    EXPECT_TRUE(one.err.startsWith(box)) << one.err.toStdString();
    const ProgramRun batch = RunProgram("zentrup-cli", loaderFamily + QStringList{"update", file, "--ids", "250-260"});
    EXPECT_EQ(batch.exitCode, 2) << batch.err.toStdString();
    EXPECT_TRUE(batch.err.startsWith(box)) << batch.err.toStdString();
    EXPECT_EQ(batch.out, "");
    EXPECT_TRUE(boot.Frames().empty());
    EXPECT_EQ(*asked, 0);
}
