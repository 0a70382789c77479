#pragma once
// The service record: every device seen and every operation done, kept in a
// database so a technician (and later an integrator) can say which devices were on
// a site, which firmware each runs and what failed. One row per operation, written
// in one transaction the moment the operation ends.
//
// SQLite at $XDG_DATA_HOME/zentrup-tool/service.db by default (mode 0600, WAL, a
// busy time-out, so several processes can write at once); a PostgreSQL server when
// the settings key log/database or --log-db names one as
// postgresql://user@host:port/dbname (the password from the client's usual places:
// PGPASSWORD or ~/.pgpass, never from a command line). The tool creates and upgrades
// the schema itself; its version is kept in the database.
//
// A record that cannot be kept never stops or slows an operation: the store says
// why once, and the operation goes on.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace record {

// One operation as it ended. Secrets (the unit's access code, the update's
// confirmation code) never go in.
struct Entry {
    QDateTime time;          // UTC, when the operation ended
    QString operation;       // "version", "scan", "scan-device", "update", "init", "params", "cards"
    QString user;            // the login name of the person running the tool
    QString host;            // the machine's name
    QString route;           // "serial", "tcp", "riz", "mtz2000", "ncu", "udp"
    QString target;          // the port (/dev/ttyUSB0) or address:port (10.0.0.7:4660)
    QString controller;      // the controller's number, or empty
    QString deviceId;        // the Device ID as the window had it, or empty
    QString device;          // the device's name as DEVICE shows it
    int type = -1;           // the device type byte, -1 when unknown
    QString versionBefore;   // as F/W VER showed it before (an update), or the version read
    QString versionAfter;    // as F/W VER shows it after an update
    QString image;           // the image file's name (no folder)
    int64_t imageSize = -1;  // bytes, -1 without an image
    QString imageSha256;     // 64 lower-case hex digits, or empty
    QString result;          // "OK", "FAILED", "SKIPPED", "STOPPED"
    QString verdict;         // the update's verdict, or empty
    QString detail;          // the status text or the box that told the result
    int64_t durationMs = 0;
};

// The newest known state of one device, keyed by route, target, controller and
// Device ID.
struct InventoryRow {
    QString route, target, controller, deviceId;
    QString device;
    int type = -1;
    QString version;         // the newest version known: read, found, or after an update
    QDateTime lastSeen;      // UTC
    QString lastOperation;
    QString lastResult;
};

struct Filter {
    std::optional<QString> deviceId;
    std::optional<QDate> since;      // records from this day (UTC) on
    std::optional<QString> operation;
    std::optional<int> limit;        // the newest N, still listed oldest first
};

// Where the record lives and whether it is kept.
struct Location {
    bool enabled = true;     // --no-log, log/enabled=false
    QString url;             // "" (the default SQLite file), a file path, or postgresql://...
};

class Store {
public:
    virtual ~Store() = default;
    // Writes one record in a transaction of its own; false (and *why) when it could
    // not be kept.
    virtual bool Write(const Entry& entry, QString* why) = 0;
    // The records that pass `filter`, oldest first.
    virtual std::vector<Entry> Read(const Filter& filter, QString* why) = 0;
    // One row per device, newest state.
    virtual std::vector<InventoryRow> Inventory(QString* why) = 0;
};

// Opens (creating and upgrading the schema) the store `where` names; nullptr and
// *why when it cannot be opened. A disabled location gives nullptr and no why.
std::unique_ptr<Store> OpenStore(const Location& where, QString* why);

// Keeps the records of one program run: the store is opened on the first record,
// user, host and time are filled in where empty, and a record that cannot be kept
// is said once through `warn` (one line; later failures stay quiet). A store that
// cannot be opened is not tried again in the run; a failed write is, with the next
// record. A Recorder is used from one thread, the one that keeps its first record
// (a database connection belongs to the thread that opened it).
class Recorder {
public:
    Recorder(Location where, std::function<void(const QString&)> warn);
    ~Recorder();
    void Keep(Entry entry);
    bool Enabled() const { return where_.enabled; }

private:
    Location where_;
    std::function<void(const QString&)> warn_;
    std::unique_ptr<Store> store_;
    bool opened_ = false;
    bool warned_ = false;
};

// The location the settings name (log/enabled, log/database), before any option.
Location SettingsLocation();

// The default SQLite file: $XDG_DATA_HOME/zentrup-tool/service.db.
QString DefaultDatabasePath();

// RFC 4180 CSV with a header row, the columns of `log --csv` and `inventory --csv`.
QString EntriesCsv(const std::vector<Entry>& entries);
QString InventoryCsv(const std::vector<InventoryRow>& rows);
// One RFC 4180 row with its CRLF: a field with a comma, a quote or a line break
// quoted, its quotes doubled (for other tables a spreadsheet should open).
QString CsvRow(const QStringList& fields);

}  // namespace record
