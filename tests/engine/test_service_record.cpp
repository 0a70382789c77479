// The service record: what is written is read back whole and by each filter, the
// inventory shows each device's newest state, the SQLite file is private and shared
// by several programs at once, a store that cannot be kept is said once, CSV quotes
// what needs quoting, and the same holds on a PostgreSQL server of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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
#include <thread>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "record/DatabaseAddress.h"
#include "record/Schema.h"
#include "record/ServiceRecord.h"
#include "support/Loopback.h"
#include "support/Postgres.h"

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
         {QString("1"), {}, {}, {}, {}},
         {"2026-12-13T09:00:00.000Z", "2026-12-14T10:00:00.001Z", "2026-12-14T16:00:00.002Z", "2026-12-14T22:00:00.003Z",
          "2026-12-15T22:00:00.007Z"}},
        {"since a day",
         {{}, QDate(2026, 12, 15), {}, {}, {}},
         {"2026-12-15T04:00:00.004Z", "2026-12-15T10:00:00.005Z", "2026-12-15T16:00:00.006Z",
          "2026-12-15T22:00:00.007Z"}},
        {"one operation", {{}, {}, QString("update"), {}, {}}, {"2026-12-14T16:00:00.002Z", "2026-12-15T16:00:00.006Z"}},
        {"the newest three", {{}, {}, {}, 3, {}},
         {"2026-12-15T10:00:00.005Z", "2026-12-15T16:00:00.006Z", "2026-12-15T22:00:00.007Z"}},
        {"a Device ID's newest two", {QString("1"), {}, {}, 2, {}},
         {"2026-12-14T22:00:00.003Z", "2026-12-15T22:00:00.007Z"}},
        {"the three before the newest three", {{}, {}, {}, 3, 3},
         {"2026-12-14T16:00:00.002Z", "2026-12-14T22:00:00.003Z", "2026-12-15T04:00:00.004Z"}},
        {"nothing matches", {QString("99"), {}, {}, {}, {}}, {}},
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
    // leaves the mode its owner gave it.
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
    EXPECT_EQ(ModeOf(path), 0644);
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
        // A '/' in the password would make a URL parser read it as the path.
        {"postgresql://svc:s3/cret@127.0.0.1:5432/records", "~/.pgpass or PGPASSWORD"},
        {"postgresql://svc:s3cret/@127.0.0.1/records", "~/.pgpass or PGPASSWORD"},
        {"postgresql://svc@127.0.0.1:5432/records?password=s3cret", "~/.pgpass or PGPASSWORD"},
        {"postgresql://svc@127.0.0.1/records?sslmode=require&PassWord=s3cret", "~/.pgpass or PGPASSWORD"},
        {"postgresql://svc@127.0.0.1:99999/records", "postgresql://user@host:port/dbname"},
        {"postgresql://svc@127.0.0.1:5432/records#s3cret", "takes no options"},
        {"postgresql:svc@127.0.0.1/records", "postgresql://user@host:port/dbname"},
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
        // Nothing of a refused address is repeated, not even its host.
        EXPECT_FALSE(why.contains("cret")) << why.toStdString();
        EXPECT_FALSE(why.contains("svc")) << why.toStdString();
        EXPECT_FALSE(why.contains("127.0.0.1")) << why.toStdString();
    }
}

TEST(ServiceRecordRefusals, AnAddressIsReadStrictlyAndNamedWithoutItsUser) {
    struct Case {
        const char* url;
        const char* user;
        const char* host;
        int port;
        const char* database;
        const char* named;
    };
    const Case cases[] = {
        {"postgresql://svc@127.0.0.1:6543/records", "svc", "127.0.0.1", 6543, "records", "records on 127.0.0.1:6543"},
        {"postgres://db.example.test/site_7", "", "db.example.test", 5432, "site_7", "site_7 on db.example.test:5432"},
        {"POSTGRESQL://svc@[::1]:5433/records", "svc", "::1", 5433, "records", "records on [::1]:5433"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        QString why;
        const std::optional<record::DatabaseAddress> a = record::ParseDatabaseAddress(c.url, "", &why);
        ASSERT_TRUE(a) << why.toStdString();
        EXPECT_EQ(a->user, c.user);
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->database, c.database);
        EXPECT_EQ(a->Named(), c.named);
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
        EXPECT_TRUE(recorder.WaitIdle(10000));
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

TEST(ServiceRecordCsv, CellsASpreadsheetWouldTakeForAFormulaStayText) {
    struct Case {
        const char* cell;
        const char* written;
    };
    const Case cases[] = {
        {"=HYPERLINK(\"http://x\",\"a\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"a\"\")\""},
        {"+1", "'+1"},
        {"-2", "'-2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"V 1.05 b01", "V 1.05 b01"},
        {"a=b-c", "a=b-c"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(record::CsvRow({c.cell}), QString(c.written) + "\r\n");
    }
    Entry e;
    e.device = "=cmd|' /C calc'!A0";
    EXPECT_TRUE(record::EntriesCsv({e}).contains(",'=cmd|' /C calc'!A0,")) << record::EntriesCsv({e}).toStdString();
    InventoryRow r;
    r.device = "@device";
    EXPECT_TRUE(record::InventoryCsv({r}).contains(",'@device,"));
}

// ---- The Recorder ------------------------------------------------------------------

TEST(ServiceRecorder, AnOperationsRowIsMadeAtItsStartAndCompletedAtItsEnd) {
    QTemporaryDir dir;
    const QString path = dir.filePath("service.db");
    QString why;
    record::Recorder recorder({true, path}, {});
    Entry begun = Make("2026-12-15T10:00:00.000Z", "update", "serial", "/dev/ttyUSB0", "", "4", "", -1, "", "", "");
    begun.image = "fw.bin";
    const record::Recorder::Ticket ticket = recorder.Start(begun);
    EXPECT_TRUE(recorder.WaitStarted(ticket, 5000));
    {
        // What a kill at this point leaves.
        auto store = Open(path);
        ASSERT_TRUE(store);
        const std::vector<Entry> rows = store->Read({}, &why);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].result, "INTERRUPTED");
        EXPECT_TRUE(rows[0].detail.contains("partial image")) << rows[0].detail.toStdString();
        const std::vector<InventoryRow> devices = store->Inventory(&why);
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].version, "?");
        EXPECT_EQ(devices[0].lastResult, "INTERRUPTED");
    }
    Entry ended = begun;
    ended.time = At("2026-12-15T10:00:42.000Z");
    ended.device = "KS-350";
    ended.versionBefore = "V 1.00 b00";
    ended.versionAfter = "V 1.05 b00";
    ended.result = "OK";
    ended.verdict = "OK";
    ended.detail = "Update done";
    recorder.Finish(ticket, ended);
    ASSERT_TRUE(recorder.WaitIdle(5000));
    auto store = Open(path);
    ASSERT_TRUE(store);
    const std::vector<Entry> rows = store->Read({}, &why);
    ASSERT_EQ(rows.size(), 1u);
    ended.user = rows[0].user;
    ended.host = rows[0].host;
    EXPECT_EQ(record::EntriesCsv(rows), record::EntriesCsv({ended}));
}

TEST(ServiceRecorder, OneDeviceIsOneKeyAndAnUnreadVersionIsUnknown) {
    const struct {
        const char* id;
        const char* canonical;
    } ids[] = {{"3", "3"}, {"03", "3"}, {" 003 ", "3"}, {"0", "0"}, {"00", "0"}, {"1-32", "1-32"}, {"", ""}, {"x07", "x07"}};
    for (const auto& c : ids) EXPECT_EQ(record::CanonicalDeviceId(c.id), c.canonical) << c.id;

    QTemporaryDir dir;
    const QString path = dir.filePath("service.db");
    {
        record::Recorder recorder({true, path}, {});
        const char* tty = "/dev/ttyUSB0";
        recorder.Keep(Make("2026-12-15T10:00:00.000Z", "version", "serial", tty, "", "03", "KS-350", 7, "V 1.00 b00", "", "OK"));
        // Updated without being asked afterwards: the old version is no longer current.
        recorder.Keep(Make("2026-12-15T11:00:00.000Z", "update", "serial", tty, "", "3", "", -1, "", "", "OK"));
        recorder.Keep(Make("2026-12-15T10:00:00.000Z", "version", "serial", tty, "", "5", "KS-350", 7, "V 1.00 b00", "", "OK"));
        recorder.Keep(Make("2026-12-15T11:00:00.000Z", "update", "serial", tty, "", "5", "", -1, "V 1.00 b00", "", "SKIPPED"));
    }
    auto store = Open(path);
    ASSERT_TRUE(store);
    QString why;
    EXPECT_EQ(record::InventoryCsv(store->Inventory(&why)),
              "route,target,controller,device_id,device,type,version,last_seen,last_operation,last_result\r\n"
              "serial,/dev/ttyUSB0,,3,KS-350,7,?,2026-12-15T11:00:00.000Z,update,OK\r\n"
              "serial,/dev/ttyUSB0,,5,KS-350,7,V 1.00 b00,2026-12-15T11:00:00.000Z,update,SKIPPED\r\n");
    EXPECT_EQ(store->Read({QString("003"), {}, {}, {}, {}}, &why).size(), 2u);
}

TEST(ServiceRecordSqlite, ASharedFileKeepsItsModeAndAForeignLinkIsNotFollowed) {
    QTemporaryDir dir;
    const QString shared = dir.filePath("team/service.db");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("team")));
    ::chmod(QFile::encodeName(dir.filePath("team")).constData(), 02770);
    {
        QFile f(shared);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ::chmod(QFile::encodeName(shared).constData(), 0660);
    auto store = Open(shared);
    ASSERT_TRUE(store);
    QString why;
    EXPECT_TRUE(store->Write(SiteRecords()[0], &why)) << why.toStdString();
    EXPECT_EQ(ModeOf(shared), 0660);
    EXPECT_EQ(ModeOf(dir.filePath("team")), 02770);

    // A link of one's own is followed; one another user made is not.
    const QString own = dir.filePath("own.db");
    ASSERT_EQ(::symlink(QFile::encodeName(shared).constData(), QFile::encodeName(own).constData()), 0);
    EXPECT_TRUE(Open(own));
    if (::geteuid() != 0) GTEST_SKIP() << "a link owned by another user needs root to make";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    const QString foreign = dir.filePath("foreign.db");
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("elsewhere.db")).constData(),
                        QFile::encodeName(foreign).constData()), 0);
    ASSERT_EQ(::lchown(QFile::encodeName(foreign).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    EXPECT_FALSE(record::OpenStore({true, foreign}, &why));
    EXPECT_TRUE(why.contains("symbolic link of another user")) << why.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("elsewhere.db")));
}

// ---- PostgreSQL --------------------------------------------------------------------

TEST(ServiceRecordPostgres, KeepsReadsAndInventoriesOnAServer) {
    const QString bin = PostgresBin();
    if (bin.isEmpty()) GTEST_SKIP() << "the PostgreSQL server's programs are not installed (Debian: postgresql)";
    const uint16_t port = ClosedLoopbackPort();
    PostgresServer cluster(bin);
    ASSERT_TRUE(cluster.Start(port)) << cluster.LogText().toStdString();

    const QString url = cluster.Url();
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

// A server that restarts gets the records kept meanwhile once it is back; one that
// stops answering (frozen, its connections open) holds up no caller, and the end of
// the run waits for it a bounded time only.
TEST(ServiceRecordPostgres, ARestartLosesNothingAndAStalledServerHoldsNothingUp) {
    const QString bin = PostgresBin();
    if (bin.isEmpty()) GTEST_SKIP() << "the PostgreSQL server's programs are not installed (Debian: postgresql)";
    PostgresServer server(bin);
    ASSERT_TRUE(server.Start(ClosedLoopbackPort())) << server.LogText().toStdString();
    const std::vector<Entry> site = SiteRecords();
    QStringList said;
    QString why;
    {
        record::Recorder recorder({true, server.Url()}, [&](const QString& line) { said << line; });
        recorder.Keep(site[0]);
        ASSERT_TRUE(recorder.WaitIdle(10000));
        ASSERT_TRUE(server.Stop()) << server.LogText().toStdString();
        recorder.Keep(site[1]);  // the connection is found gone
        ASSERT_TRUE(recorder.WaitIdle(10000));
        recorder.Keep(site[2]);  // the server is still down
        ASSERT_TRUE(recorder.WaitIdle(10000));
        ASSERT_TRUE(server.StartAgain()) << server.LogText().toStdString();
        recorder.Keep(site[3]);  // connects again: the two set aside go first
        ASSERT_TRUE(recorder.WaitIdle(10000));
        auto store = Open(server.Url());
        ASSERT_TRUE(store);
        EXPECT_EQ(Times(store->Read({}, &why)), Times({site[0], site[1], site[2], site[3]})) << why.toStdString();
    }
    ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
    EXPECT_FALSE(said[0].contains("zentrup@")) << said[0].toStdString();

    const int leftBefore = record::WritersLeftRunning();
    {
        auto recorder = std::make_unique<record::Recorder>(record::Location{true, server.Url()},
                                                           std::function<void(const QString&)>());
        recorder->Keep(site[4]);
        ASSERT_TRUE(recorder->WaitIdle(10000));
        ASSERT_TRUE(server.Freeze());
        const auto start = std::chrono::steady_clock::now();
        recorder->Keep(site[5]);
        const record::Recorder::Ticket ticket = recorder->Start(site[6]);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
        // An update waits for its start row this long and then goes on.
        EXPECT_FALSE(recorder->WaitStarted(ticket, 300));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        recorder->Finish(ticket, site[6]);
        const auto ending = std::chrono::steady_clock::now();
        recorder.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - ending,
                  std::chrono::milliseconds(record::Recorder::kFlushMs + 2000));
    }
    EXPECT_EQ(record::WritersLeftRunning(), leftBefore + 1);
    server.Thaw();
    // The writer left behind finishes once the server answers again.
    auto store = Open(server.Url());
    ASSERT_TRUE(store);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (store->Read({}, &why).size() < 7 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<Entry> kept = store->Read({}, &why);
    ASSERT_EQ(kept.size(), 7u);
    EXPECT_EQ(kept.back().time, site[6].time);
    // And then lets go of its connection.
    while (record::WritersLeftRunning() > leftBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(record::WritersLeftRunning(), leftBefore);
}

}  // namespace
