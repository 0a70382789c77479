#include "record/SqlStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

#include "record/Schema.h"

namespace record {
namespace {

using schema::Dialect;

void Say(QString* why, const QString& text) {
    if (why) *why = text;
}

QString TimeText(const QDateTime& t) { return t.toUTC().toString(Qt::ISODateWithMs); }

QDateTime TimeFromText(const QString& text) { return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC(); }

// An empty text is bound as '' (the columns hold no NULL text); a null QString would
// go in as NULL.
QVariant Text(const QString& text) { return text.isNull() ? QVariant(QString("")) : QVariant(text); }

QVariant IntOrNull(int64_t value) {
    return value < 0 ? QVariant(QMetaType(QMetaType::LongLong)) : QVariant(static_cast<qlonglong>(value));
}

// The columns of a record in the order of `log --csv`.
constexpr const char* kEntryColumns =
    "\"time\", operation, \"user\", host, route, target, controller, device_id, device, \"type\","
    " version_before, version_after, image, image_size, image_sha256, result, verdict, detail, duration_ms";

constexpr const char* kEntryValues =
    ":time, :operation, :user, :host, :route, :target, :controller, :device_id, :device, :type,"
    " :version_before, :version_after, :image, :image_size, :image_sha256, :result, :verdict, :detail, :duration_ms";

void Bind(QSqlQuery& q, const Entry& entry) {
    const QDateTime time = entry.time.isValid() ? entry.time : QDateTime::currentDateTimeUtc();
    q.bindValue(":time", TimeText(time));
    q.bindValue(":operation", Text(entry.operation));
    q.bindValue(":user", Text(entry.user));
    q.bindValue(":host", Text(entry.host));
    q.bindValue(":route", Text(entry.route));
    q.bindValue(":target", Text(entry.target));
    q.bindValue(":controller", Text(entry.controller));
    q.bindValue(":device_id", Text(CanonicalDeviceId(entry.deviceId)));
    q.bindValue(":device", Text(entry.device));
    q.bindValue(":type", entry.type < 0 ? QVariant(QMetaType(QMetaType::Int)) : QVariant(entry.type));
    q.bindValue(":version_before", Text(entry.versionBefore));
    q.bindValue(":version_after", Text(entry.versionAfter));
    q.bindValue(":image", Text(entry.image));
    q.bindValue(":image_size", IntOrNull(entry.imageSize));
    q.bindValue(":image_sha256", Text(entry.imageSha256));
    q.bindValue(":result", Text(entry.result));
    q.bindValue(":verdict", Text(entry.verdict));
    q.bindValue(":detail", Text(entry.detail));
    q.bindValue(":duration_ms", static_cast<qlonglong>(entry.durationMs));
}

Entry EntryFrom(const QSqlQuery& q) {
    Entry e;
    e.time = TimeFromText(q.value(0).toString());
    e.operation = q.value(1).toString();
    e.user = q.value(2).toString();
    e.host = q.value(3).toString();
    e.route = q.value(4).toString();
    e.target = q.value(5).toString();
    e.controller = q.value(6).toString();
    e.deviceId = q.value(7).toString();
    e.device = q.value(8).toString();
    e.type = q.value(9).isNull() ? -1 : q.value(9).toInt();
    e.versionBefore = q.value(10).toString();
    e.versionAfter = q.value(11).toString();
    e.image = q.value(12).toString();
    e.imageSize = q.value(13).isNull() ? -1 : q.value(13).toLongLong();
    e.imageSha256 = q.value(14).toString();
    e.result = q.value(15).toString();
    e.verdict = q.value(16).toString();
    e.detail = q.value(17).toString();
    e.durationMs = q.value(18).toLongLong();
    return e;
}

// The inventory. A record counts toward a device's state when the device told
// something in it: its name, its type or a version. Records that name no device
// (a scan's summary, a connection that found nobody) leave the inventory alone.
// For each device (route, target, controller, Device ID):
//  - last_seen, last_operation, last_result come from its newest such record;
//  - device and type are the newest known ones;
//  - version is the newest known one: a record's version_after when it has one (an
//    update that read the device back), else its version_before (the version read
//    before an update, by Read Version or by the scan).
// "Newest" is by time, then by the order the records were written.
// Each device's records are found through the index on its key, newest first, so
// the cost grows with the number of devices, not of records.
const QString& InventorySql() {
    static const QString sql = [] {
        // Written as the index's condition, so both servers walk that index alone.
        const QString names = "(device <> '' OR \"type\" IS NOT NULL OR version_before <> '' OR version_after <> '')";
        const auto newest = [&names](const QString& key, const QString& what, const QString& where) {
            return QString("(SELECT %1 FROM service_record WHERE route = %2.route AND target = %2.target"
                           " AND controller = %2.controller AND device_id = %2.device_id AND %3 AND %4"
                           " ORDER BY \"time\" DESC, id DESC LIMIT 1)")
                .arg(what, key, names, where);
        };
        return QString(
                   "SELECT k.route, k.target, k.controller, k.device_id, %1 AS device, %2 AS device_type, "
                   "%3 AS version, l.\"time\", l.operation, l.result "
                   "FROM (SELECT d.route, d.target, d.controller, d.device_id, %4 AS last_id "
                   "FROM (SELECT DISTINCT route, target, controller, device_id FROM service_record "
                   "WHERE %5) d) k "
                   "JOIN service_record l ON l.id = k.last_id "
                   "ORDER BY k.route, k.target, k.controller, k.device_id")
            .arg(newest("k", "device", "device <> ''"), newest("k", "\"type\"", "\"type\" IS NOT NULL"),
                 newest("k", "CASE WHEN version_after <> '' THEN version_after ELSE version_before END",
                        "(version_after <> '' OR version_before <> '')"),
                 newest("d", "id", "1 = 1"), names);
    }();
    return sql;
}

QString ConnectionName() {
    static std::atomic<unsigned> next{0};
    return QString("zentrup-record-%1").arg(next.fetch_add(1));
}

// A symbolic link another user owns is not followed: whoever made it would choose
// which file this tool writes (the protected_symlinks rule, whatever the kernel's
// setting).
bool ForeignSymlink(const QByteArray& name, QString* why, const QString& shown) {
    struct stat link {};
    if (::lstat(name.constData(), &link) != 0 || !S_ISLNK(link.st_mode) || link.st_uid == ::geteuid()) return false;
    Say(why, QString("%1 is a symbolic link of another user: it is not followed").arg(shown));
    return true;
}

// A new SQLite file is made with mode 0600 before SQLite opens it (SQLite then gives
// its -wal and -shm files the same mode), and a new folder 0700: the record names
// people, machines and sites. A file or folder that exists keeps its mode: a team
// that shares its database (0660, a group of its own) keeps sharing it.
bool PrepareSqliteFile(const QString& path, QString* why) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder)) {
            Say(why, QString("cannot create the folder %1").arg(folder));
            return false;
        }
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    const QString shown = info.absoluteFilePath();
    const QByteArray name = QFile::encodeName(shown);
    if (ForeignSymlink(name, why, shown)) return false;
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        Say(why, QString("cannot open %1: %2").arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    ::close(fd);
    return true;
}

class SqlStore final : public Store {
public:
    SqlStore(QString name, Dialect dialect) : name_(std::move(name)), dialect_(dialect) {}
    ~SqlStore() override {
        {
            QSqlDatabase db = Db();
            db.close();
        }
        // No query and no copy of the connection is alive here, as removeDatabase needs.
        QSqlDatabase::removeDatabase(name_);
    }

    bool Open(const DatabaseAddress& address, QString* why) {
        named_ = address.Named();
        QSqlDatabase db = Db();
        if (dialect_ == Dialect::Sqlite) {
            db.setDatabaseName(address.path);
            // Other programs writing the same file are waited for this long at most.
            db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
        } else {
            db.setHostName(address.host);
            db.setPort(address.port);
            db.setDatabaseName(address.database);
            if (!address.user.isEmpty()) db.setUserName(address.user);
            // A server that is down or far away is given up after three seconds, a
            // statement stuck behind a lock after five; keepalives and the TCP user
            // time-out end a connection whose server host or network went away,
            // instead of the kernel's two hours.
            db.setConnectOptions(
                "connect_timeout=3;keepalives=1;keepalives_idle=10;keepalives_interval=3;keepalives_count=3;"
                "tcp_user_timeout=10000;options='-c statement_timeout=5000'");
        }
        if (!db.open()) {
            Say(why, QString("cannot open the database %1: %2").arg(address.Named(), db.lastError().text().trimmed()));
            return false;
        }
        if (dialect_ == Dialect::Sqlite) {
            // WAL lets readers and several writers share the file; NORMAL syncs at
            // checkpoints rather than at every record, which keeps a record's cost
            // far below an operation's, and a crash of the program loses nothing.
            QSqlQuery q(db);
            q.exec("PRAGMA journal_mode=WAL");
            q.exec("PRAGMA synchronous=NORMAL");
        }
        return schema::Upgrade(db, dialect_, why);
    }

    bool Write(const Entry& entry, QString* why) override { return Insert(entry, nullptr, why); }

    std::optional<int64_t> WriteStart(const Entry& entry, QString* why) override {
        int64_t row = -1;
        if (!Insert(entry, &row, why)) return std::nullopt;
        return row;
    }

    bool WriteEnd(int64_t row, const Entry& entry, QString* why) override {
        return InTransaction(why, [&](QSqlQuery& q) {
            q.prepare(QString("UPDATE service_record SET (%1) = (%2) WHERE id = :id").arg(kEntryColumns, kEntryValues));
            Bind(q, entry);
            q.bindValue(":id", static_cast<qlonglong>(row));
            if (q.exec() && q.numRowsAffected() == 1) return true;
            Say(why, QString("cannot write the record: %1").arg(q.lastError().text().trimmed()));
            return false;
        });
    }

    bool Reconnect(QString* why) override {
        QSqlDatabase db = Db();
        db.close();
        if (db.open()) return true;
        Say(why, QString("cannot open the database %1 again: %2").arg(named_, db.lastError().text().trimmed()));
        return false;
    }

    std::vector<Entry> Read(const Filter& filter, QString* why) override {
        QString sql = QString("SELECT %1 FROM service_record WHERE 1 = 1").arg(kEntryColumns);
        if (filter.deviceId) sql += " AND device_id = :device_id";
        if (filter.since) sql += " AND \"time\" >= :since";
        if (filter.operation) sql += " AND operation = :operation";
        // Newest first so a limit keeps the newest; turned round below.
        sql += " ORDER BY \"time\" DESC, id DESC";
        if (filter.limit) sql += " LIMIT :limit";
        // A page further back: the newest `offset` records skipped.
        if (filter.limit && filter.offset) sql += " OFFSET :offset";

        std::vector<Entry> entries;
        QSqlDatabase db = Db();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(sql);
        if (filter.deviceId) q.bindValue(":device_id", CanonicalDeviceId(*filter.deviceId));
        if (filter.since) q.bindValue(":since", TimeText(QDateTime(*filter.since, QTime(0, 0), Qt::UTC)));
        if (filter.operation) q.bindValue(":operation", *filter.operation);
        if (filter.limit) q.bindValue(":limit", std::max(0, *filter.limit));
        if (filter.limit && filter.offset) q.bindValue(":offset", std::max(0, *filter.offset));
        if (!q.exec()) {
            Say(why, QString("cannot read the records: %1").arg(q.lastError().text().trimmed()));
            return entries;
        }
        while (q.next()) entries.push_back(EntryFrom(q));
        std::reverse(entries.begin(), entries.end());
        return entries;
    }

    std::vector<InventoryRow> Inventory(QString* why) override {
        std::vector<InventoryRow> rows;
        QSqlDatabase db = Db();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(InventorySql())) {
            Say(why, QString("cannot read the inventory: %1").arg(q.lastError().text().trimmed()));
            return rows;
        }
        while (q.next()) {
            InventoryRow r;
            r.route = q.value(0).toString();
            r.target = q.value(1).toString();
            r.controller = q.value(2).toString();
            r.deviceId = q.value(3).toString();
            r.device = q.value(4).toString();
            r.type = q.value(5).isNull() ? -1 : q.value(5).toInt();
            r.version = q.value(6).toString();
            r.lastSeen = TimeFromText(q.value(7).toString());
            r.lastOperation = q.value(8).toString();
            r.lastResult = q.value(9).toString();
            rows.push_back(std::move(r));
        }
        return rows;
    }

private:
    QSqlDatabase Db() const { return QSqlDatabase::database(name_, false); }

    // Runs `statement` in a transaction of its own: committed when it returns true,
    // rolled back otherwise.
    bool InTransaction(QString* why, const std::function<bool(QSqlQuery&)>& statement) {
        QSqlDatabase db = Db();
        if (!db.transaction()) {
            Say(why, QString("cannot start a transaction: %1").arg(db.lastError().text().trimmed()));
            return false;
        }
        bool done = false;
        {
            QSqlQuery q(db);
            done = statement(q);
        }
        if (done && db.commit()) return true;
        if (done) Say(why, QString("cannot commit the record: %1").arg(db.lastError().text().trimmed()));
        db.rollback();
        return false;
    }

    bool Insert(const Entry& entry, int64_t* row, QString* why) {
        return InTransaction(why, [&](QSqlQuery& q) {
            q.prepare(QString("INSERT INTO service_record (%1) VALUES (%2)").arg(kEntryColumns, kEntryValues));
            Bind(q, entry);
            if (!q.exec()) {
                Say(why, QString("cannot write the record: %1").arg(q.lastError().text().trimmed()));
                return false;
            }
            if (!row) return true;
            const QVariant id = q.lastInsertId();
            *row = id.isValid() ? id.toLongLong() : -1;
            if (*row >= 0) return true;
            Say(why, "cannot learn the new record's row");
            return false;
        });
    }

    QString name_;
    Dialect dialect_;

public:
    QString named_;  // the database as messages name it
};

}  // namespace

std::unique_ptr<Store> OpenSqlStore(const DatabaseAddress& address, QString* why) {
    const bool sqlite = address.kind == DatabaseAddress::Kind::SqliteFile;
    if (sqlite && !PrepareSqliteFile(address.path, why)) return nullptr;
    const char* driver = sqlite ? "QSQLITE" : "QPSQL";
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        Say(why, sqlite ? QString("Qt's SQLite driver is not installed (Debian: libqt6sql6-sqlite)")
                        : QString("Qt's PostgreSQL driver is not installed (Debian: libqt6sql6-psql)"));
        return nullptr;
    }
    const QString name = ConnectionName();
    QSqlDatabase::addDatabase(driver, name);
    auto store = std::make_unique<SqlStore>(name, sqlite ? Dialect::Sqlite : Dialect::Postgres);
    if (!store->Open(address, why)) return nullptr;
    return store;
}

}  // namespace record
