// The service record as CSV (RFC 4180): a header row, CRLF line ends, a field with a
// comma, a quote or a line break quoted with its quotes doubled, so a spreadsheet or
// a script reads a box's text with line breaks as one field. A cell a spreadsheet
// would take for a formula (device names and box texts come from the devices) gets a
// leading apostrophe, so it is shown as the text it is.
#include <QStringList>

#include "record/ServiceRecord.h"

namespace record {
namespace {

QString Field(QString text) {
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && formulaStarts.contains(text.front())) text.prepend('\'');
    if (!text.contains(',') && !text.contains('"') && !text.contains('\r') && !text.contains('\n')) return text;
    QString quoted = text;
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

QString Number(int64_t value) { return value < 0 ? QString() : QString::number(value); }

QString Time(const QDateTime& t) { return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString(); }

}  // namespace

QString CsvRow(const QStringList& fields) {
    QStringList out;
    out.reserve(fields.size());
    for (const QString& f : fields) out << Field(f);
    return out.join(',') + "\r\n";
}

QString EntriesCsv(const std::vector<Entry>& entries) {
    QString csv = CsvRow({"time", "operation", "user", "host", "route", "target", "controller", "device_id", "device",
                          "type", "version_before", "version_after", "image", "image_size", "image_sha256", "result",
                          "verdict", "detail", "duration_ms"});
    for (const Entry& e : entries)
        csv += CsvRow({Time(e.time), e.operation, e.user, e.host, e.route, e.target, e.controller, e.deviceId, e.device,
                       Number(e.type), e.versionBefore, e.versionAfter, e.image, Number(e.imageSize), e.imageSha256,
                       e.result, e.verdict, e.detail, QString::number(e.durationMs)});
    return csv;
}

QString InventoryCsv(const std::vector<InventoryRow>& rows) {
    QString csv = CsvRow({"route", "target", "controller", "device_id", "device", "type", "version", "last_seen",
                          "last_operation", "last_result"});
    for (const InventoryRow& r : rows)
        csv += CsvRow({r.route, r.target, r.controller, r.deviceId, r.device, Number(r.type), r.version,
                       Time(r.lastSeen), r.lastOperation, r.lastResult});
    return csv;
}

}  // namespace record
