// log and inventory: what the service record holds, read without a window or a
// link. Records print one per line, oldest first, as RECORD=<tab-separated
// fields> (with --json a "record" event each); the inventory as INVENTORY=
// (an "inventory" event each); --csv gives the spreadsheet form with its header
// row instead.
#include <QDate>
#include <QStringList>
#include <cstdio>

#include "cli/CliOutput.h"
#include "cli/CliSession.h"

namespace {

// A negative count or type means no value here and becomes JSON null: -1 gives null, while 0 stays
// 0.
QJsonValue Number(int64_t n) { return n < 0 ? QJsonValue() : QJsonValue(static_cast<qint64>(n)); }
// Converts before formatting, so times recorded in different zones compare directly as text. An
// invalid time gives an empty string.
QString Utc(const QDateTime& t) { return t.toUTC().toString(Qt::ISODateWithMs); }

void PrintEntry(const record::Entry& e) {
    PrintItem(ListedItem{"RECORD", "record",
                         {{"time", Utc(e.time)},
                          {"operation", e.operation},
                          {"user", e.user},
                          {"host", e.host},
                          {"route", e.route},
                          {"target", e.target},
                          {"controller", e.controller},
                          {"device_id", e.deviceId},
                          {"device", e.device},
                          {"type", Number(e.type)},
                          {"version_before", e.versionBefore},
                          {"version_after", e.versionAfter},
                          {"image", e.image},
                          {"image_size", Number(e.imageSize)},
                          {"image_sha256", e.imageSha256},
                          {"result", e.result},
                          {"verdict", e.verdict},
                          {"detail", e.detail},
                          {"duration_ms", static_cast<qint64>(e.durationMs)}}});
}

void PrintInventoryRow(const record::InventoryRow& r) {
    PrintItem(ListedItem{"INVENTORY", "inventory",
                         {{"route", r.route},
                          {"target", r.target},
                          {"controller", r.controller},
                          {"device_id", r.deviceId},
                          {"device", r.device},
                          {"type", Number(r.type)},
                          {"version", r.version},
                          {"last_seen", Utc(r.lastSeen)},
                          {"last_operation", r.lastOperation},
                          {"last_result", r.lastResult}}});
}

// Reports on standard error, so standard output holds nothing but records or CSV, and returns the
// exit status for the caller to pass on.
int Failed(const QString& why) {
    std::fprintf(stderr, "zentrup-cli: the service record cannot be read: %s\n", why.toUtf8().constData());
    return 1;
}

}  // namespace

// Starts from the saved settings and lets the command line override them field by field. Switching
// the record off clears only the enabled flag and leaves the URL in place, which is what lets
// RunRecordCommand turn the flag back on and still read the same store.
record::Location RecordLocation(const CliOptions& o) {
    record::Location where = record::SettingsLocation();
    if (o.logDb) where.url = *o.logDb;
    if (o.noLog) where.enabled = false;
    return where;
}

// Serves both commands: "log" takes the first branch, and whatever else is dispatched here gets
// the inventory. Arguments and options are checked before the store is opened, so a usage error
// never touches the database.
int RunRecordCommand(const CliOptions& o) {
    if (!o.args.isEmpty()) return PrintUsageError(o.command + " takes no arguments");
    if (o.csv && o.json) return PrintUsageError("--csv and --json are two forms of the output: choose one");
    record::Filter filter;
    if (o.logSince) {
        // A day that does not exist, such as 2023-02-30, parses to an invalid date and is refused
        // just like malformed text.
        const QDate day = QDate::fromString(*o.logSince, Qt::ISODate);
        if (!day.isValid()) return PrintUsageError("--since wants a day as YYYY-MM-DD");
        filter.since = day;
    }
    filter.deviceId = o.logDevice;  // "03" finds device 3: the record keeps IDs as numbers
    filter.operation = o.logOperation;
    filter.limit = o.logLimit;

    // Reading does not depend on whether this run would write.
    record::Location where = RecordLocation(o);
    where.enabled = true;
    // Shared by the open and the read. After the read a non-empty text is the sole sign of
    // failure, because an empty list is a valid result, so it must still be empty once the store
    // has opened.
    QString why;
    const std::unique_ptr<record::Store> store = record::OpenStore(where, &why);
    if (!store) return Failed(why);

    if (o.command == "log") {
        const std::vector<record::Entry> entries = store->Read(filter, &why);
        if (!why.isEmpty()) return Failed(why);
        // Returns before the count is printed: a RECORDS line would corrupt the CSV.
        if (o.csv) {
            std::fputs(record::EntriesCsv(entries).toUtf8().constData(), stdout);
            return 0;
        }
        for (const record::Entry& e : entries) PrintEntry(e);
        // Printed even when nothing matched, as 0, and the exit status is still 0.
        PrintNumber("RECORDS", static_cast<qint64>(entries.size()));
        return 0;
    }
    // The filter is not passed on: --since is still validated for this command but does not narrow
    // its rows.
    const std::vector<record::InventoryRow> inventory = store->Inventory(&why);
    if (!why.isEmpty()) return Failed(why);
    if (o.csv) {
        std::fputs(record::InventoryCsv(inventory).toUtf8().constData(), stdout);
        return 0;
    }
    for (const record::InventoryRow& r : inventory) PrintInventoryRow(r);
    PrintNumber("DEVICES", static_cast<qint64>(inventory.size()));
    return 0;
}
