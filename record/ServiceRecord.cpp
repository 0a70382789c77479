#include "record/ServiceRecord.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QSysInfo>
#include <exception>

#include "platform/Settings.h"
#include "record/DatabaseAddress.h"
#include "record/SqlStore.h"

namespace record {
namespace {

// The login name of whoever runs the tool: the account database first, as USER is
// whatever the shell was given.
QString LoginName() {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}

}  // namespace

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
    if (why) why->clear();
    if (!where.enabled) return nullptr;
    const std::optional<DatabaseAddress> address = ParseDatabaseAddress(where.url, DefaultDatabasePath(), why);
    if (!address) return nullptr;
    return OpenSqlStore(*address, why);
}

Recorder::Recorder(Location where, std::function<void(const QString&)> warn)
    : where_(std::move(where)), warn_(std::move(warn)) {}

Recorder::~Recorder() = default;

void Recorder::Keep(Entry entry) {
    if (!where_.enabled) return;
    // A record is worth less than the operation it describes: nothing here may end
    // or stop it.
    const auto say = [this](const QString& why) {
        if (warned_ || !warn_) return;
        warned_ = true;
        try {
            // One line, whatever the driver's message held.
            warn_("the service record was not kept: " + why.simplified());
        } catch (...) {
        }
    };
    try {
        if (!opened_) {
            // One try per run: a store that cannot be opened (a read-only folder, a
            // server that is down) would cost every later operation the same wait.
            opened_ = true;
            QString why;
            store_ = OpenStore(where_, &why);
            if (!store_) return say(why);
        }
        if (!store_) return;
        if (!entry.time.isValid()) entry.time = QDateTime::currentDateTimeUtc();
        if (entry.user.isEmpty()) entry.user = LoginName();
        if (entry.host.isEmpty()) entry.host = QSysInfo::machineHostName();
        // A write that fails (the disk full, the server gone for a moment) is tried
        // again with the next record.
        QString why;
        if (!store_->Write(entry, &why)) say(why);
    } catch (const std::exception& e) {
        say(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        say("an unexpected error");
    }
}

}  // namespace record
