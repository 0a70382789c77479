#include "record/DatabaseAddress.h"

#include <QRegularExpression>

namespace record {
namespace {

void Say(QString* why, const QString& text) {
    if (why) *why = text;
}

const char* const kForm = "postgresql://user@host:port/dbname";

// The address is read strictly, by hand: whatever does not fit the one form is
// refused, and nothing of a refused address is ever repeated, as a password may
// hide anywhere in it (a '/' inside one would have a URL parser take it for the
// path). A message names only the host, port and database of an address that
// parsed.
std::optional<DatabaseAddress> ParsePostgres(const QString& rest, QString* why) {
    // The userinfo ends at the last '@': no other part may hold one.
    const int at = rest.lastIndexOf('@');
    if (at >= 0 && rest.left(at).contains(':')) {
        Say(why, QString("the database address holds a password; put the password in ~/.pgpass or PGPASSWORD "
                         "and write the address as %1")
                     .arg(kForm));
        return std::nullopt;
    }
    const int options = rest.indexOf(QRegularExpression("[?#]"));
    if (options >= 0) {
        if (rest.mid(options).contains("password", Qt::CaseInsensitive)) {
            Say(why, QString("the database address holds a password; put the password in ~/.pgpass or "
                             "PGPASSWORD and write the address as %1")
                         .arg(kForm));
        } else {
            Say(why, "the database address takes no options after the database name; libpq reads them from "
                     "its environment (PGSSLMODE, PGCONNECT_TIMEOUT, ...)");
        }
        return std::nullopt;
    }
    static const QRegularExpression form(
        "^(?:([A-Za-z0-9._-]+)@)?"                                  // user
        "([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])"  // host or [IPv6]
        "(?::([0-9]{1,5}))?"                                        // port
        "/([A-Za-z0-9_][A-Za-z0-9._-]*)$");                        // database
    const QRegularExpressionMatch m = form.match(rest);
    const int port = m.hasMatch() && !m.captured(3).isEmpty() ? m.captured(3).toInt() : 5432;
    if (!m.hasMatch() || port <= 0 || port > 65535) {
        Say(why, QString("the database address is not %1").arg(kForm));
        return std::nullopt;
    }
    DatabaseAddress a;
    a.kind = DatabaseAddress::Kind::Postgres;
    a.user = m.captured(1);
    a.host = m.captured(2);
    if (a.host.startsWith('[')) a.host = a.host.mid(1, a.host.size() - 2);
    a.port = static_cast<uint16_t>(port);
    a.database = m.captured(4);
    return a;
}

}  // namespace

QString DatabaseAddress::Named() const {
    if (kind == Kind::SqliteFile) return path;
    const QString shownHost = host.contains(':') ? '[' + host + ']' : host;
    return QString("%1 on %2:%3").arg(database, shownHost).arg(port);
}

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
        if (name == "postgresql" || name == "postgres") {
            const QString after = text.mid(m.capturedLength());
            if (!after.startsWith("//")) {
                Say(why, QString("the database address is not %1").arg(kForm));
                return std::nullopt;
            }
            return ParsePostgres(after.mid(2), why);
        }
        // Never echo the address: it may hold a secret of another kind of server.
        Say(why, QString("the database address's scheme %1: is not one this tool knows; "
                         "give a file path or %2")
                     .arg(m.captured(1), kForm));
        return std::nullopt;
    }
    DatabaseAddress a;
    a.path = text;
    return a;
}

}  // namespace record
