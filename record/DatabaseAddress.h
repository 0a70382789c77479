#pragma once
// Where a service record's database is, from the text a person wrote in the settings
// (log/database) or on the command line (--log-db): nothing for the default SQLite
// file, a file path, or postgresql://user@host:port/dbname. A password never comes
// from here: libpq takes it from PGPASSWORD or ~/.pgpass, so it is not left in a
// settings file, the shell's history or the process list.
#include <QString>
#include <cstdint>
#include <optional>

namespace record {

struct DatabaseAddress {
    enum class Kind { SqliteFile, Postgres };
    Kind kind = Kind::SqliteFile;
    QString path;      // SqliteFile: the database file
    QString user;      // Postgres: empty lets libpq take the login name
    QString host;
    uint16_t port = 5432;
    QString database;
    // How messages name it: the file, or "dbname on host:port" (never the user, and
    // a password is never part of an address).
    QString Named() const;
};

// The address `url` names; nullopt and *why when it names none this tool can use.
// An empty url is the default file, defaultPath.
std::optional<DatabaseAddress> ParseDatabaseAddress(const QString& url, const QString& defaultPath, QString* why);

}  // namespace record
