/*
 * Parses the typed Device ID list strictly: one bad entry rejects the whole text. Each
 * comma-separated part becomes a first and last ID, the ranges are expanded into one vector, and
 * sorting then brings duplicates together for removal.
 */
#include "ident/DeviceIdList.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace bus {
namespace {

// Leaves *out untouched on failure. The pattern admits digits only, so signs and inner blanks
// fail.
bool ParseId(const QString& text, uint32_t* out) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch()) return false;
    // Five digits reach 99999 at most, which fits; the limit check then rejects 65536 and above.
    const uint32_t value = text.toUInt();
    if (value > kMaxDeviceId) return false;
    *out = value;
    return true;
}

}  // namespace

// `error` must not be null: it is written on each failure and left alone on success.
std::optional<std::vector<uint32_t>> ParseDeviceIds(const QString& text, QString* error) {
    std::vector<uint32_t> ids;
    const QStringList parts = text.split(',');
    for (const QString& raw : parts) {
        const QString part = raw.trimmed();
        // An empty text also ends here, as split returns one empty part for it.
        if (part.isEmpty()) {
            *error = QStringLiteral("an empty entry in the Device ID list \"%1\"").arg(text);
            return std::nullopt;
        }
        // Only the first dash separates: "1-2-3" leaves "2-3" as the end, which ParseId refuses.
        const qsizetype dash = part.indexOf('-');
        uint32_t first = 0, last = 0;
        // A single number becomes a range of one, so the expansion below needs no second case.
        const bool ok = dash < 0 ? ParseId(part, &first) && (last = first, true)
                                 : ParseId(part.left(dash).trimmed(), &first) &&
                                       ParseId(part.mid(dash + 1).trimmed(), &last);
        if (!ok) {
            *error = QStringLiteral("\"%1\" is no Device ID (0 to %2) or range of them").arg(part).arg(kMaxDeviceId);
            return std::nullopt;
        }
        if (first > last) {
            *error = QStringLiteral("the range \"%1\" runs backwards").arg(part);
            return std::nullopt;
        }
        for (uint32_t id = first; id <= last; ++id) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    // unique removes only neighbours, so the sort must come first: "3,1-4" becomes 1,3,3,4 plus 2,
    // sorted, and ends as 1,2,3,4.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace bus
