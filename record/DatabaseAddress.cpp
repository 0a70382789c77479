#include "record/DatabaseAddress.h"

#include <QRegularExpression>
#include <QUrl>

namespace record {
namespace {

void Say(QString* why, const QString& text) {
    if (why) *why = text;
}

std::optional<DatabaseAddress> ParsePostgres(const QString& url, QString* why) {
    // user:password@ in the authority, looked at before anything may echo the address.
    const QString authority = url.section("://", 1).section('/', 0, 0);
    const int at = authority.lastIndexOf('@');
    if (at >= 0 && authority.left(at).contains(':')) {
        Say(why, "the database address holds a password; put the password in ~/.pgpass or PGPASSWORD "
                 "and write the address as postgresql://user@host:port/dbname");
        return std::nullopt;
    }
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid()) {
        Say(why, QString("the database address %1 is not a valid URL: %2").arg(url, u.errorString()));
        return std::nullopt;
    }
    if (u.hasQuery() || u.hasFragment()) {
        Say(why, QString("the database address %1 takes no options after the database name; "
                         "libpq reads them from its environment (PGSSLMODE, PGCONNECT_TIMEOUT, ...)")
                     .arg(url));
        return std::nullopt;
    }
    DatabaseAddress a;
    a.kind = DatabaseAddress::Kind::Postgres;
    a.user = u.userName();
    a.host = u.host();
    const int port = u.port(5432);
    a.database = u.path().mid(1);
    if (a.host.isEmpty() || port <= 0 || port > 65535 || a.database.isEmpty() || !u.path().startsWith('/') ||
        a.database.contains('/')) {
        Say(why, QString("the database address %1 is not postgresql://user@host:port/dbname").arg(url));
        return std::nullopt;
    }
    a.port = static_cast<uint16_t>(port);
    return a;
}

}  // namespace

std::optional<DatabaseAddress> ParseDatabaseAddress(const QString& url, const QString& defaultPath, QString* why) {
    const QString text = url.trimmed();
    if (text.isEmpty()) {
        DatabaseAddress a;
        a.path = defaultPath;
        return a;
    }
    static const QRegularExpression scheme("^([A-Za-z][A-Za-z0-9+.-]*):");
    const QRegularExpressionMatch m = scheme.match(text);
    if (m.hasMatch()) {
        const QString name = m.captured(1).toLower();
        if (name == "postgresql" || name == "postgres") return ParsePostgres(text, why);
        // Never echo the address: it may hold a secret of another kind of server.
        Say(why, QString("the database address's scheme %1: is not one this tool knows; "
                         "give a file path or postgresql://user@host:port/dbname")
                     .arg(m.captured(1)));
        return std::nullopt;
    }
    DatabaseAddress a;
    a.path = text;
    return a;
}

}  // namespace record
