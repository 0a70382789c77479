/*
 * Turns the settings into an open store by way of a parsed address, and gives Device IDs the one
 * spelling that SqlStore both writes and filters by.
 */
#include "record/ServiceRecord.h"

#include <QDir>

#include "platform/Settings.h"
#include "record/DatabaseAddress.h"
#include "record/SqlStore.h"

namespace record {

QString DefaultDatabasePath() {
    // The XDG base directory rules: a relative XDG_DATA_HOME is ignored.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.local/share";
    return base + "/zentrup-tool/service.db";
}

Location SettingsLocation() {
    Location where;
    where.enabled = settings::LogEnabled();
    where.url = settings::LogDatabase();
    return where;
}

std::unique_ptr<Store> OpenStore(const Location& where, QString* why) {
    // Cleared first, so a nullptr with an empty text means the record is disabled even when the
    // caller reuses its string.
    if (why) why->clear();
    if (!where.enabled) return nullptr;
    const std::optional<DatabaseAddress> address = ParseDatabaseAddress(where.url, DefaultDatabasePath(), why);
    if (!address) return nullptr;
    return OpenSqlStore(*address, why);
}

QString CanonicalDeviceId(const QString& id) {
    const QString text = id.trimmed();
    if (text.isEmpty()) return id;
    // Any other character returns the text untrimmed, so " 1-32 " keeps its spaces.
    for (const QChar c : text)
        if (c < '0' || c > '9') return id;
    // Stops before the last digit: "007" gives "7", and "000" gives "0" rather than an empty ID.
    int first = 0;
    while (first < text.size() - 1 && text[first] == '0') ++first;
    return text.mid(first);
}

}  // namespace record
