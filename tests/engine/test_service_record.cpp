// The service record: what is written is read back whole and by each filter, the
// inventory shows each device's newest state, the SQLite file is private and shared
// by several programs at once, a store that cannot be kept is said once, CSV quotes
// what needs quoting, and the same holds on a PostgreSQL server of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QVariant>
#include <chrono>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "record/Schema.h"
#include "record/ServiceRecord.h"
#include "support/Loopback.h"

extern char** environ;

namespace {

using record::Entry;
using record::Filter;
using record::InventoryRow;

QDateTime At(const char* iso) { return QDateTime::fromString(QString(iso), Qt::ISODateWithMs); }

Entry Make(const char* time, const char* operation, const char* route, const char* target, const char* controller,
           const char* deviceId, const char* device, int type, const char* before, const char* after,
           const char* result) {
    Entry e;
    e.time = At(time);
    e.operation = operation;
    e.user = "tech";
    e.host = "laptop";
    e.route = route;
    e.target = target;
    e.controller = controller;
    e.deviceId = deviceId;
    e.device = device;
    e.type = type;
    e.versionBefore = before;
    e.versionAfter = after;
    e.result = result;
    return e;
}

// Two devices on a serial bus and one behind a controller on TCP. Among them: a
// failed read and a scan's summary that tell nothing about a device, a failed update
// that only knows the version before, and a record written last with the oldest time
// (another machine's clock).
std::vector<Entry> SiteRecords() {
    const char* tty = "/dev/ttyUSB0";
    std::vector<Entry> e = {
        Make("2026-12-14T10:00:00.001Z", "version", "serial", tty, "", "1", "DR-100", 3, "1.0", "", "OK"),
        Make("2026-12-14T16:00:00.002Z", "update", "serial", tty, "", "1", "DR-100", 3, "1.0", "1.2", "OK"),
        Make("2026-12-14T22:00:00.003Z", "version", "serial", tty, "", "1", "", -1, "", "", "FAILED"),
        Make("2026-12-15T04:00:00.004Z", "scan-device", "serial", tty, "", "2", "TT-5", 7, "2.0", "", "OK"),
        Make("2026-12-15T10:00:00.005Z", "scan", "serial", tty, "", "1-32", "", -1, "", "", "OK"),
        Make("2026-12-15T16:00:00.006Z", "update", "serial", tty, "", "2", "TT-5", 7, "2.0", "", "FAILED"),
        Make("2026-12-15T22:00:00.007Z", "version", "mtz2000", "127.0.0.7:4660", "3", "1", "RD", 1, "3.1", "", "OK"),
        Make("2026-12-13T09:00:00.000Z", "version", "serial", tty, "", "1", "DR-100", 3, "0.9", "", "OK"),
    };
    e[1].verdict = "OK";
    e[1].image = "fw, \"new\".bin";
    e[1].imageSize = 4096;
    e[1].imageSha256 = QString(64, 'a');
    e[1].detail = "Update done\nDevice restarted";
    e[1].durationMs = 12345;
    e[5].verdict = "NO-ANSWER";
    return e;
}

QStringList Times(const std::vector<Entry>& entries) {
    QStringList out;
    for (const Entry& e : entries) out << e.time.toString(Qt::ISODateWithMs);
    return out;
}

// Writes SiteRecords() into an empty store and checks everything that reads them.
void CheckWriteReadInventory(record::Store& store) {
    const std::vector<Entry> site = SiteRecords();
    QString why;
    for (const Entry& e : site) ASSERT_TRUE(store.Write(e, &why)) << why.toStdString();

    // Every field comes back as written (the CSV line shows all of them).
    const std::vector<Entry> all = store.Read({}, &why);
    ASSERT_EQ(all.size(), site.size()) << why.toStdString();
    EXPECT_EQ(record::EntriesCsv({all[2]}), record::EntriesCsv({site[1]}));

    struct Case {
        const char* what;
        Filter filter;
        QStringList times;  // expected, oldest first
    };
    const Case cases[] = {
        {"everything, by time",
         {},
         {"2026-12-13T09:00:00.000Z", "2026-12-14T10:00:00.001Z", "2026-12-14T16:00:00.002Z", "2026-12-14T22:00:00.003Z",
          "2026-12-15T04:00:00.004Z", "2026-12-15T10:00:00.005Z", "2026-12-15T16:00:00.006Z",
          "2026-12-15T22:00:00.007Z"}},
        {"one Device ID, every route",
         {QString("1"), {}, {}, {}},
         {"2026-12-13T09:00:00.000Z", "2026-12-14T10:00:00.001Z", "2026-12-14T16:00:00.002Z", "2026-12-14T22:00:00.003Z",
          "2026-12-15T22:00:00.007Z"}},
        {"since a day",
         {{}, QDate(2026, 12, 15), {}, {}},
         {"2026-12-15T04:00:00.004Z", "2026-12-15T10:00:00.005Z", "2026-12-15T16:00:00.006Z",
          "2026-12-15T22:00:00.007Z"}},
        {"one operation", {{}, {}, QString("update"), {}}, {"2026-12-14T16:00:00.002Z", "2026-12-15T16:00:00.006Z"}},
        {"the newest three", {{}, {}, {}, 3},
         {"2026-12-15T10:00:00.005Z", "2026-12-15T16:00:00.006Z", "2026-12-15T22:00:00.007Z"}},
        {"a Device ID's newest two", {QString("1"), {}, {}, 2},
         {"2026-12-14T22:00:00.003Z", "2026-12-15T22:00:00.007Z"}},
        {"nothing matches", {QString("99"), {}, {}, {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        why.clear();
        EXPECT_EQ(Times(store.Read(c.filter, &why)), c.times);
        EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    }

    const std::vector<InventoryRow> rows = store.Inventory(&why);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    EXPECT_EQ(record::InventoryCsv(rows),
              "route,target,controller,device_id,device,type,version,last_seen,last_operation,last_result\r\n"
              // The update's version after; the failed read and the scan's summary
              // left it alone, and the late record of 0.9 is older.
              "mtz2000,127.0.0.7:4660,3,1,RD,1,3.1,2026-12-15T22:00:00.007Z,version,OK\r\n"
              "serial,/dev/ttyUSB0,,1,DR-100,3,1.2,2026-12-14T16:00:00.002Z,update,OK\r\n"
              // A failed update keeps the version it found before.
              "serial,/dev/ttyUSB0,,2,TT-5,7,2.0,2026-12-15T16:00:00.006Z,update,FAILED\r\n");
}

// A connection of the test's own to look into a database beside the store.
class Peek {
public:
    Peek(const char* driver, const std::function<void(QSqlDatabase&)>& configure) {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name_);
        configure(db);
        opened_ = db.open();
    }
    ~Peek() {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    bool Opened() const { return opened_; }
    int SchemaVersion() {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        return record::schema::StoredVersion(db);
    }
    QString One(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(name_, false));
        return q.exec(sql) && q.next() ? q.value(0).toString() : QString("(failed)");
    }

private:
    QString name_ = "peek";
    bool opened_ = false;
};

Peek PeekSqlite(const QString& path) {
    return Peek("QSQLITE", [&](QSqlDatabase& db) { db.setDatabaseName(path); });
}

int ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::unique_ptr<record::Store> Open(const QString& url) {
    QString why;
    auto store = record::OpenStore({true, url}, &why);
    EXPECT_TRUE(store) << why.toStdString();
    return store;
}

// ---- SQLite ----------------------------------------------------------------------

TEST(ServiceRecordSqlite, KeepsReadsAndInventoriesAFreshFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("site/service.db");
    auto store = Open(path);
    ASSERT_TRUE(store);
    CheckWriteReadInventory(*store);
    store.reset();

    // Private to its owner, in WAL mode, with the schema's version kept inside.
    EXPECT_EQ(ModeOf(path), 0600);
    Peek peek = PeekSqlite(path);
    ASSERT_TRUE(peek.Opened());
    EXPECT_EQ(peek.One("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(peek.SchemaVersion(), record::schema::kVersion);
}

TEST(ServiceRecordSqlite, ReopeningKeepsTheRecordsAndAnEmptyFileGetsTheSchema) {
    QTemporaryDir dir;
    const QString path = dir.filePath("service.db");
    // A file without any table, readable by all: the store makes the schema and
    // tightens the mode.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    const std::vector<Entry> site = SiteRecords();
    {
        auto store = Open(path);
        ASSERT_TRUE(store);
        QString why;
        for (const Entry& e : site) ASSERT_TRUE(store->Write(e, &why)) << why.toStdString();
    }
    EXPECT_EQ(ModeOf(path), 0600);
    auto again = Open(path);
    ASSERT_TRUE(again);
    QString why;
    EXPECT_EQ(again->Read({}, &why).size(), site.size());
    EXPECT_EQ(again->Inventory(&why).size(), 3u);
}

TEST(ServiceRecordSqlite, TwoProgramsWriteTheSameNewFileAtOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath("service.db");
    constexpr int kEach = 150;
    // Each process opens the new file itself, so both also race to make the schema.
    const auto writeAll = [&](const char* who) {
        QString why;
        auto store = record::OpenStore({true, path}, &why);
        if (!store) return false;
        for (int i = 0; i < kEach; ++i) {
            Entry e = SiteRecords()[0];
            e.host = who;
            e.time = QDateTime::currentDateTimeUtc();
            if (!store->Write(e, &why)) return false;
        }
        return true;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(writeAll("child") ? 0 : 1);
    const bool parentWrote = writeAll("parent");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(parentWrote);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto store = Open(path);
    ASSERT_TRUE(store);
    QString why;
    int fromChild = 0, fromParent = 0;
    for (const Entry& e : store->Read({}, &why)) (e.host == "child" ? fromChild : fromParent)++;
    EXPECT_EQ(fromChild, kEach);
    EXPECT_EQ(fromParent, kEach);
}

// The default file under XDG_DATA_HOME, user, host and time filled in by the
// Recorder, the settings' two keys, and a disabled record that leaves no file.
TEST(ServiceRecordSqlite, RecorderKeepsToTheDefaultFileWithWhoAndWhere) {
    QTemporaryDir data;
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const QString path = data.path() + "/zentrup-tool/service.db";
    EXPECT_EQ(record::DefaultDatabasePath(), path);

    int warnings = 0;
    {
        record::Recorder off({false, ""}, [&](const QString&) { ++warnings; });
        off.Keep(SiteRecords()[0]);
    }
    EXPECT_FALSE(QFile::exists(path));
    QString why = "untouched";
    EXPECT_FALSE(record::OpenStore({false, ""}, &why));
    EXPECT_TRUE(why.isEmpty());

    const QDateTime before = QDateTime::currentDateTimeUtc();
    {
        record::Recorder recorder({true, ""}, [&](const QString&) { ++warnings; });
        Entry bare;
        bare.operation = "version";
        bare.deviceId = "5";
        recorder.Keep(bare);
    }
    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(warnings, 0);
    EXPECT_EQ(ModeOf(path), 0600);
    EXPECT_EQ(ModeOf(data.path() + "/zentrup-tool"), 0700);
    auto store = Open(path);
    ASSERT_TRUE(store);
    const std::vector<Entry> kept = store->Read({}, &why);
    ASSERT_EQ(kept.size(), 1u);
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_TRUE(pw);
    EXPECT_EQ(kept[0].user, QString::fromLocal8Bit(pw->pw_name));
    EXPECT_EQ(kept[0].host, QSysInfo::machineHostName());
    EXPECT_GE(kept[0].time, before.addMSecs(-1));
    EXPECT_LE(kept[0].time, after.addMSecs(1));
    qputenv("XDG_DATA_HOME", oldData);
}

TEST(ServiceRecordSettings, TheTwoKeysNameTheLocation) {
    // The settings file of this process lives in a folder of the test's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    EXPECT_TRUE(settings::FilePath().startsWith(config.path())) << settings::FilePath().toStdString();
    EXPECT_TRUE(record::SettingsLocation().enabled);
    EXPECT_EQ(record::SettingsLocation().url, "");
    // Another QSettings on the same file shares the values in this process.
    QSettings file(settings::FilePath(), QSettings::IniFormat);
    file.setValue("log/enabled", "false");
    file.setValue("log/database", "postgresql://svc@127.0.0.1:5432/records");
    const record::Location where = record::SettingsLocation();
    EXPECT_FALSE(where.enabled);
    EXPECT_EQ(where.url, "postgresql://svc@127.0.0.1:5432/records");
}

// ---- Places a record cannot go ---------------------------------------------------

TEST(ServiceRecordRefusals, AddressesThatNameNoUsableDatabaseAreRefusedWithAWhy) {
    struct Case {
        const char* url;
        const char* because;  // part of the why
    };
    const Case cases[] = {
        {"postgresql://svc:s3cret@127.0.0.1:5432/records", "~/.pgpass or PGPASSWORD"},
        {"postgresql://svc:@127.0.0.1/records", "~/.pgpass or PGPASSWORD"},
        {"postgresql://svc@127.0.0.1:5432/", "postgresql://user@host:port/dbname"},
        {"postgresql://svc@127.0.0.1:5432/a/b", "postgresql://user@host:port/dbname"},
        {"postgresql:///records", "postgresql://user@host:port/dbname"},
        {"postgresql://svc@127.0.0.1/records?sslmode=disable", "takes no options"},
        {"mysql://svc@127.0.0.1/records", "scheme mysql: is not one this tool knows"},
        {"file:service.db", "scheme file: is not one this tool knows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        QString why;
        EXPECT_FALSE(record::OpenStore({true, c.url}, &why));
        EXPECT_TRUE(why.contains(c.because)) << why.toStdString();
        EXPECT_FALSE(why.contains("s3cret"));
    }
}

TEST(ServiceRecordRefusals, AStoreThatCannotOpenIsSaidOnceAndCostsLittle) {
    QTemporaryDir dir;
    // A "folder" that is a regular file stops root as well as anyone.
    const QString blocker = dir.filePath("not-a-folder");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString serverDown = QString("postgresql://zentrup@127.0.0.1:%1/records").arg(ClosedLoopbackPort());
    struct Case {
        QString url;
        const char* because;
    };
    const Case cases[] = {
        {blocker + "/zentrup-tool/service.db", "cannot create the folder"},
        {serverDown, "cannot open the database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        QString why;
        EXPECT_FALSE(record::OpenStore({true, c.url}, &why));
        EXPECT_TRUE(why.contains(c.because)) << why.toStdString();

        QStringList said;
        record::Recorder recorder({true, c.url}, [&](const QString& line) { said << line; });
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) recorder.Keep(SiteRecords()[0]);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
        EXPECT_TRUE(said[0].startsWith("the service record was not kept: ")) << said[0].toStdString();
        EXPECT_FALSE(said[0].contains('\n'));
    }
}

// ---- CSV --------------------------------------------------------------------------

TEST(ServiceRecordCsv, QuotesCommasQuotesAndLineBreaksAndLeavesUnknownNumbersEmpty) {
    Entry e;
    e.time = At("2026-12-15T19:03:04.123Z");
    e.operation = "update";
    e.device = "Door, north";
    e.image = "fw \"B\".bin";
    e.detail = "first\r\nsecond\nthird";
    e.result = "OK";
    e.durationMs = 7;
    EXPECT_EQ(record::EntriesCsv({e}),
              "time,operation,user,host,route,target,controller,device_id,device,type,version_before,"
              "version_after,image,image_size,image_sha256,result,verdict,detail,duration_ms\r\n"
              "2026-12-15T19:03:04.123Z,update,,,,,,,\"Door, north\",,,,\"fw \"\"B\"\".bin\",,,OK,,"
              "\"first\r\nsecond\nthird\",7\r\n");
    e.time = e.time.toOffsetFromUtc(3600);  // shown in UTC whatever zone it came in
    EXPECT_TRUE(record::EntriesCsv({e}).contains("\r\n2026-12-15T19:03:04.123Z,"));
}

// ---- PostgreSQL --------------------------------------------------------------------

// Runs a program (no shell) in `folder` with its output appended to `log`; its exit status.
int Run(const std::vector<std::string>& args, const QString& folder, const QString& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, QFile::encodeName(log).constData(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, QFile::encodeName(folder).constData());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The newest installed server's programs, or empty.
QString PostgresBin() {
    const QStringList versions =
        QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    for (const QString& v : versions) {
        const QString bin = "/usr/lib/postgresql/" + v + "/bin";
        if (QFile::exists(bin + "/initdb") && QFile::exists(bin + "/pg_ctl")) return bin;
    }
    return {};
}

// A throwaway server on 127.0.0.1, its files in a temporary folder, stopped when the
// test ends however it ends. The server refuses to run as root, so under root it runs
// as nobody.
class Cluster {
public:
    explicit Cluster(QString bin) : bin_(std::move(bin)) {}
    ~Cluster() {
        if (started_) Server({pgCtl(), "-D", Data(), "-m", "immediate", "stop"});
    }
    bool Start(uint16_t port) {
        if (!dir_.isValid()) return false;
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::chown(QFile::encodeName(dir_.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
                return false;
            asUser_ = {"runuser", "-u", "nobody", "--"};
        }
        if (Server({bin_.toStdString() + "/initdb", "-D", Data(), "-U", "zentrup", "--auth=trust", "--no-locale",
                    "-E", "UTF8"}) != 0)
            return false;
        const std::string options =
            "-k " + dir_.path().toStdString() + " -p " + std::to_string(port) + " -c listen_addresses=127.0.0.1";
        started_ = Server({pgCtl(), "-D", Data(), "-l", Data() + "/server.log", "-o", options, "-w", "start"}) == 0;
        return started_ &&
               Run({bin_.toStdString() + "/createdb", "-h", "127.0.0.1", "-p", std::to_string(port), "-U", "zentrup",
                    "records"},
                   dir_.path(), Log()) == 0;
    }
    QString Log() const { return dir_.filePath("run.log"); }
    QString LogText() const {
        QFile f(Log());
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }

private:
    std::string pgCtl() const { return bin_.toStdString() + "/pg_ctl"; }
    std::string Data() const { return dir_.filePath("data").toStdString(); }
    int Server(std::vector<std::string> args) {
        args.insert(args.begin(), asUser_.begin(), asUser_.end());
        return Run(args, dir_.path(), Log());
    }

    QString bin_;
    QTemporaryDir dir_;
    std::vector<std::string> asUser_;
    bool started_ = false;
};

TEST(ServiceRecordPostgres, KeepsReadsAndInventoriesOnAServer) {
    const QString bin = PostgresBin();
    if (bin.isEmpty()) GTEST_SKIP() << "the PostgreSQL server's programs are not installed (Debian: postgresql)";
    const uint16_t port = ClosedLoopbackPort();
    Cluster cluster(bin);
    ASSERT_TRUE(cluster.Start(port)) << cluster.LogText().toStdString();

    const QString url = QString("postgresql://zentrup@127.0.0.1:%1/records").arg(port);
    {
        auto store = Open(url);
        ASSERT_TRUE(store);
        CheckWriteReadInventory(*store);
    }
    // A second program's store finds the schema made and the records there.
    auto again = Open(url);
    ASSERT_TRUE(again);
    QString why;
    EXPECT_EQ(again->Read({}, &why).size(), SiteRecords().size()) << why.toStdString();
    Peek peek("QPSQL", [&](QSqlDatabase& db) {
        db.setHostName("127.0.0.1");
        db.setPort(port);
        db.setUserName("zentrup");
        db.setDatabaseName("records");
    });
    ASSERT_TRUE(peek.Opened());
    EXPECT_EQ(peek.SchemaVersion(), record::schema::kVersion);
}

}  // namespace
