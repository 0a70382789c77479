// The service record as a technician leaves it and an integrator reads it: each
// zentrup-cli operation against kelvarn-sim leaves its record, log and inventory
// read them back, a record that cannot be kept never fails the operation, and a
// batch killed halfway leaves a sound database with every finished device in it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <csignal>

#include "support/Images.h"
#include "support/Programs.h"
#include "support/QStringPrinter.h"
#include "support/QuickRestart.h"

namespace {

QString WriteImage(const QTemporaryDir& dir) { return WriteBytesFile(dir.filePath("fw.bin"), Firmware(1100)); }

// The columns of one RECORD= line.
QStringList Fields(const QString& line) { return line.mid(line.indexOf('=') + 1).split('\t'); }

QStringList LinesOf(const QString& out, const QString& key) {
    QStringList lines;
    for (const QString& l : out.split('\n'))
        if (l.startsWith(key + '=')) lines << l;
    return lines;
}

enum Column { Time, Operation, User, Host, Route, Target, Controller, DeviceId, Device, Type, Before, After,
              Image, ImageSize, ImageSha, Result, Verdict, Detail, Duration };

}  // namespace

TEST(CliRecords, EachOperationLeavesItsRecord) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList env = {"XDG_DATA_HOME=" + dir.filePath("data")};
    const QString file = WriteImage(dir);
    SimProcess sim({"--pty", "--upload-to", dir.filePath("got1.bin"), "--version-after", "1.05", "--device",
                    "--address", "2", "--upload-to", dir.filePath("got2.bin"), "--dead-after-update"});
    ASSERT_FALSE(sim.ptyPath().isEmpty());
    const QStringList line = {"--com", sim.ptyPath(), "--yes", "--no-init", "--verify-timeout", "1"};

    EXPECT_EQ(RunProgram("zentrup-cli", line + QStringList{"version"}, 30000, env).exitCode, 0);
    EXPECT_EQ(RunProgram("zentrup-cli", line + QStringList{"scan", "1-3"}, 30000, env).exitCode, 0);
    EXPECT_EQ(RunProgram("zentrup-cli", line + QStringList{"update", file}, 60000, env).exitCode, 0);
    EXPECT_EQ(RunProgram("zentrup-cli", line + QStringList{"--device-id", "2", "update", file}, 60000, env).exitCode, 1);
    EXPECT_TRUE(QFileInfo(dir.filePath("data/zentrup-tool/service.db")).exists());
    EXPECT_EQ(QFileInfo(dir.filePath("data/zentrup-tool/service.db")).permissions() & 0x0077, 0);

    const ProgramRun log = RunProgram("zentrup-cli", {"log"}, 30000, env);
    ASSERT_EQ(log.exitCode, 0) << log.err.toStdString();
    const QStringList records = LinesOf(log.out, "RECORD");
    ASSERT_EQ(records.size(), 6) << log.out.toStdString();  // version, 2 found + the scan, 2 updates
    const QStringList version = Fields(records[0]);
    EXPECT_EQ(version[Operation], "version");
    EXPECT_EQ(version[Route], "serial");
    EXPECT_EQ(version[Target], sim.ptyPath());
    EXPECT_EQ(version[DeviceId], "1");
    EXPECT_EQ(version[Device], "QJ-R1000");
    EXPECT_EQ(version[Before], "V 1.00 b00");
    EXPECT_EQ(version[Result], "OK");
    EXPECT_FALSE(version[User].isEmpty());
    EXPECT_FALSE(version[Host].isEmpty());
    EXPECT_EQ(Fields(records[1])[Operation], "scan-device");
    EXPECT_EQ(Fields(records[2])[Operation], "scan-device");
    EXPECT_EQ(Fields(records[2])[DeviceId], "2");
    EXPECT_EQ(Fields(records[3])[Operation], "scan");
    EXPECT_EQ(Fields(records[3])[Detail], "3 addresses asked, 2 found");

    const QStringList updated = Fields(records[4]);
    EXPECT_EQ(updated[Operation], "update");
    EXPECT_EQ(updated[Before], "V 1.00 b00");
    EXPECT_EQ(updated[After], "V 1.05 b00");
    EXPECT_EQ(updated[Verdict], "OK");
    EXPECT_EQ(updated[Result], "OK");
    EXPECT_EQ(updated[Image], "fw.bin");
    EXPECT_EQ(updated[ImageSize], "1100");
    EXPECT_EQ(updated[ImageSha].size(), 64);
    const QStringList failed = Fields(records[5]);
    EXPECT_EQ(failed[DeviceId], "2");
    EXPECT_EQ(failed[Verdict], "NO-ANSWER");
    EXPECT_EQ(failed[Result], "FAILED");
    EXPECT_TRUE(failed[Detail].startsWith("Verify after update: ")) << failed[Detail].toStdString();

    // Filters, and the newest state of each device.
    EXPECT_EQ(LinesOf(RunProgram("zentrup-cli", {"log", "--operation", "update"}, 30000, env).out, "RECORD").size(), 2);
    EXPECT_EQ(LinesOf(RunProgram("zentrup-cli", {"log", "--device", "2"}, 30000, env).out, "RECORD").size(), 2);
    EXPECT_EQ(LinesOf(RunProgram("zentrup-cli", {"log", "--limit", "1"}, 30000, env).out, "RECORD").size(), 1);
    const QStringList inventory =
        LinesOf(RunProgram("zentrup-cli", {"inventory"}, 30000, env).out, "INVENTORY");
    ASSERT_EQ(inventory.size(), 2);
    EXPECT_EQ(Fields(inventory[0])[6], "V 1.05 b00");  // device 1, after its update
    const ProgramRun csv = RunProgram("zentrup-cli", {"log", "--csv"}, 30000, env);
    EXPECT_TRUE(csv.out.startsWith("time,operation,user,host,route,target,controller,device_id,device,type,"))
        << csv.out.toStdString();

    // For programs: one event per record, and the end.
    const ProgramRun json = RunProgram("zentrup-cli", {"--json", "log", "--operation", "update"}, 30000, env);
    ASSERT_EQ(json.exitCode, 0);
    const QStringList events = json.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(events.size(), 3) << json.out.toStdString();
    const QJsonObject first = QJsonDocument::fromJson(events[0].toUtf8()).object();
    EXPECT_EQ(first["event"].toString(), "record");
    EXPECT_EQ(first["version_after"].toString(), "V 1.05 b00");
    EXPECT_EQ(first["image_size"].toInt(), 1100);
    const QJsonObject end = QJsonDocument::fromJson(events[2].toUtf8()).object();
    EXPECT_EQ(end["event"].toString(), "end");
    EXPECT_EQ(end["records"].toInt(), 2);
    EXPECT_EQ(RunProgram("zentrup-cli", {"--json", "log", "--csv"}, 30000, env).exitCode, 2);

    // --no-log keeps nothing.
    EXPECT_EQ(RunProgram("zentrup-cli", line + QStringList{"--no-log", "version"}, 30000, env).exitCode, 0);
    EXPECT_EQ(LinesOf(RunProgram("zentrup-cli", {"log"}, 30000, env).out, "RECORD").size(), 6);
}

// A database that cannot be written never fails or stops the operation: it runs,
// and one line says the record was not kept.
TEST(CliRecords, ARecordThatCannotBeKeptDoesNotFailTheOperation) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The data folder is a file: nothing can be created under it, not even by root.
    QFile blocker(dir.filePath("data"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SimProcess sim({"--pty"});
    ASSERT_FALSE(sim.ptyPath().isEmpty());

    const ProgramRun r = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "version"}, 30000,
                                    {"XDG_DATA_HOME=" + dir.filePath("data")});

    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("FWVER=V 1.00 b00"));
    EXPECT_EQ(r.err.count("service record"), 1) << r.err.toStdString();
}

// A batch killed in the middle leaves a database that passes its integrity check,
// with the record of every device finished before the kill.
TEST(CliRecords, ABatchKilledHalfwayLeavesASoundRecord) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = WriteImage(dir);
    QStringList devices = {"--pty"};
    for (int id = 1; id <= 4; ++id) {
        if (id > 1) devices << "--device";
        devices << "--upload-to" << dir.filePath(QString("got%1.bin").arg(id)) << QuickRestart();
    }
    SimProcess sim(devices);
    ASSERT_FALSE(sim.ptyPath().isEmpty());

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    cli.setProcessEnvironment(env);
    cli.start(ProgramPath("zentrup-cli"),
              {"--com", sim.ptyPath(), "--yes", "--no-init", "update", file, "--ids", "1-4"});
    ASSERT_TRUE(cli.waitForStarted(5000));
    // Killed as soon as the second device's result line is out.
    QByteArray out;
    while (out.count("UPDATED=") < 2 && cli.waitForReadyRead(60000)) out += cli.readAllStandardOutput();
    ASSERT_EQ(out.count("UPDATED="), 2) << out.toStdString();
    ::kill(static_cast<pid_t>(cli.processId()), SIGKILL);
    cli.waitForFinished(5000);

    const ProgramRun log = RunProgram("zentrup-cli", {"log", "--operation", "update"}, 30000,
                                      {"XDG_DATA_HOME=" + dir.filePath("data")});
    ASSERT_EQ(log.exitCode, 0) << log.err.toStdString();
    const QStringList records = LinesOf(log.out, "RECORD");
    ASSERT_GE(records.size(), 2);
    EXPECT_EQ(Fields(records[0])[DeviceId], "1");
    EXPECT_EQ(Fields(records[1])[DeviceId], "2");

    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "integrity");
        db.setDatabaseName(dir.filePath("data/zentrup-tool/service.db"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("PRAGMA integrity_check") && q.next());
        EXPECT_EQ(q.value(0).toString(), "ok");
    }
    QSqlDatabase::removeDatabase("integrity");
}

// An update whose reader goes away (| head -n 3) goes on to its end: the whole image
// reaches the device, the record is kept, and the exit status is the update's own.
TEST(CliRecords, AClosedStandardOutputStopsNoUpdate) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = WriteBytesFile(dir.filePath("fw.bin"), Firmware(6000));
    const QByteArray image = FirmwareBytes(6000);
    // Slow blocks: the reader is long gone while the transfer still runs.
    SimProcess sim(QStringList{"--pty", "--upload-to", dir.filePath("got.bin"), "--block-ms", "20"} + QuickRestart());
    ASSERT_FALSE(sim.ptyPath().isEmpty());
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    shell.setProcessEnvironment(env);
    // The pipeline a script writes; bash tells the update's own exit status.
    shell.start("/bin/bash", {"-c", "\"$0\" \"$@\" | head -n 3; echo \"status=${PIPESTATUS[0]}\" >&2",
                              ProgramPath("zentrup-cli"), "--json", "--com", sim.ptyPath(), "--yes", "--no-init",
                              "update", file});
    ASSERT_TRUE(shell.waitForFinished(60000));
    const QString out = QString::fromUtf8(shell.readAllStandardOutput());
    const QString err = QString::fromUtf8(shell.readAllStandardError());
    EXPECT_EQ(out.count('\n'), 3) << out.toStdString();
    EXPECT_TRUE(err.contains("status=0\n")) << err.toStdString();
    EXPECT_EQ(err.count("standard output was closed"), 1) << err.toStdString();
    QFile got(dir.filePath("got.bin"));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), image);

    const ProgramRun log = RunProgram("zentrup-cli", {"log", "--operation", "update"}, 30000,
                                      {"XDG_DATA_HOME=" + dir.filePath("data")});
    const QStringList records = LinesOf(log.out, "RECORD");
    ASSERT_EQ(records.size(), 1) << log.out.toStdString();
    EXPECT_EQ(Fields(records[0])[Result], "OK");
}

// Text from a device stays inside its column: a name with a tab or a line break is
// escaped in FOUND= and RECORD= (and any listed item), and "03" is device 3.
TEST(CliRecords, EachItemIsOneLineWhateverTheDeviceIsCalled) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList env = {"XDG_DATA_HOME=" + dir.filePath("data")};
    SimProcess sim({"--pty", "--name", "Door\t1\nSouth\\"});
    ASSERT_FALSE(sim.ptyPath().isEmpty());
    const ProgramRun scan = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "scan", "1-2"}, 30000, env);
    ASSERT_EQ(scan.exitCode, 0) << scan.err.toStdString();
    const QStringList found = LinesOf(scan.out, "FOUND");
    ASSERT_EQ(found.size(), 1) << scan.out.toStdString();
    EXPECT_EQ(Fields(found[0]).size(), 4);
    EXPECT_EQ(Fields(found[0])[1], "Door\\t1\\nSouth\\\\");

    const ProgramRun log = RunProgram("zentrup-cli", {"log", "--device", "01"}, 30000, env);
    const QStringList records = LinesOf(log.out, "RECORD");
    ASSERT_EQ(records.size(), 1) << log.out.toStdString();
    EXPECT_EQ(Fields(records[0]).size(), Duration + 1);
    EXPECT_EQ(Fields(records[0])[Device], "Door\\t1\\nSouth\\\\");
}

// A password in the address is refused without being repeated, wherever it hides.
TEST(CliRecords, APasswordInTheAddressIsNeverRepeated) {
    SimProcess sim({"--pty"});
    ASSERT_FALSE(sim.ptyPath().isEmpty());
    for (const QString& url : {QString("postgresql://svc:s3/cret@127.0.0.1:5432/records"),
                               QString("postgresql://svc@127.0.0.1/records?password=s3cret")}) {
        SCOPED_TRACE(url.toStdString());
        const ProgramRun r = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "--log-db", url, "version"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.err.count("service record"), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("PGPASSWORD")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("cret")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("svc")) << r.err.toStdString();
    }
}
