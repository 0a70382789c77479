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
#include <thread>
#include <vector>

class QObject;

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
    QString result;          // "OK", "FAILED", "SKIPPED", "STOPPED", "INTERRUPTED"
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
    std::optional<int> offset;       // with a limit: the newest `offset` skipped (a page further back)
};

// The result of a row whose operation has started and not ended (yet).
inline const char* const kInterrupted = "INTERRUPTED";
// What a version nobody has read shows: an update went through without the device
// being asked afterwards, or never ended.
inline const char* const kUnknownVersion = "?";

// The one form of a Device ID in the record: "03" and "3" are one device. A text
// that is not a plain decimal number (a scan's range "1-32") stays as it is.
QString CanonicalDeviceId(const QString& id);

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
    // The row of an operation that starts now; its number, or nullopt (and *why).
    virtual std::optional<int64_t> WriteStart(const Entry& entry, QString* why) = 0;
    // Completes the row WriteStart made with what the operation ended with.
    virtual bool WriteEnd(int64_t row, const Entry& entry, QString* why) = 0;
    // Opens the connection again after a failure (a server that restarted).
    virtual bool Reconnect(QString* why) = 0;
    // The records that pass `filter`, oldest first.
    virtual std::vector<Entry> Read(const Filter& filter, QString* why) = 0;
    // One row per device, newest state.
    virtual std::vector<InventoryRow> Inventory(QString* why) = 0;
};

// Opens (creating and upgrading the schema) the store `where` names; nullptr and
// *why when it cannot be opened. A disabled location gives nullptr and no why.
std::unique_ptr<Store> OpenStore(const Location& where, QString* why);

// Keeps the records of one program run. Each call only queues its record and
// returns; a writer thread of the Recorder's own opens the store on the first record
// and writes the queue in order. User, host and time are filled in where empty. A
// record that cannot be kept is said once through `warn` (one line, on the thread
// that made the Recorder; later failures stay quiet). A store that cannot be opened
// is not tried again in the run. After a failed write the connection is opened again
// with the next record and the records not kept are tried once more, then that one.
// The destructor waits a bounded time for the queue; a store that does not answer
// by then is left behind (see WritersLeftRunning).
class Recorder {
public:
    using Ticket = uint64_t;

    Recorder(Location where, std::function<void(const QString&)> warn);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // One record of something already over (a device the scan found).
    void Keep(Entry entry);
    // The row of an operation starting now, kept as INTERRUPTED until Finish.
    Ticket Start(Entry entry);
    // Waits at most `most` (in the event loop on the Recorder's own thread) for the
    // start row to be written; true once it is. A row not written by then is still
    // written when the store answers.
    bool WaitStarted(Ticket ticket, int mostMs);
    // Completes the row Start made.
    void Finish(Ticket ticket, Entry entry);
    // Waits at most `mostMs` until every record queued so far has been tried; true
    // when the queue is empty.
    bool WaitIdle(int mostMs);
    bool Enabled() const { return where_.enabled; }

    // How long the destructor waits for the queue.
    static constexpr int kFlushMs = 5000;

private:
    struct Writer;
    // Queues a job of the writer's (Writer::Kind); the ticket of a new row when
    // `ticket` is 0.
    Ticket Queue(int kind, Entry entry, Ticket ticket = 0);
    bool WaitFor(const std::function<bool()>& done, int mostMs);
    // On this thread: the warning the writer left, and a waiting loop's check.
    void Deliver();

    Location where_;
    std::function<void(const QString&)> warn_;
    std::shared_ptr<Writer> writer_;  // made with the first record
    std::thread thread_;
    QObject* owner_ = nullptr;        // this thread's receiver of the writer's notices
    Ticket next_ = 1;
    std::function<void()> waiting_;
};

// The record's threads (writers, the window's reads) whose database did not answer
// within their bounded wait, left running and not ended yet: a program should then
// end with _exit, as such a thread may still be inside the database's client
// library.
int WritersLeftRunning();

// The location the settings name (log/enabled, log/database), before any option.
Location SettingsLocation();

// The default SQLite file: $XDG_DATA_HOME/zentrup-tool/service.db.
QString DefaultDatabasePath();

// RFC 4180 CSV with a header row, the columns of `log --csv` and `inventory --csv`.
QString EntriesCsv(const std::vector<Entry>& entries);
QString InventoryCsv(const std::vector<InventoryRow>& rows);
// One RFC 4180 row with its CRLF: a field with a comma, a quote or a line break
// quoted, its quotes doubled, and one that begins with =, +, -, @, a tab or a
// carriage return prefixed with ' (for other tables a spreadsheet should open).
QString CsvRow(const QStringList& fields);

}  // namespace record
