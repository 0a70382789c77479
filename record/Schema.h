#pragma once
// The service record's tables, created and brought up to date by the tool itself, on
// SQLite and on PostgreSQL alike: the same statements for both, apart from how the
// row number is made and how a concurrent upgrade is held off.
#include <QSqlDatabase>
#include <QString>

namespace record::schema {

enum class Dialect { Sqlite, Postgres };

// The schema this tool writes; the number is kept in the table schema_version.
constexpr int kVersion = 1;

// The records are in the table service_record, one row per operation, its columns
// named as `log --csv` names them; "time", "user" and "type" are always written
// quoted, as PostgreSQL reserves some of these words.

// Creates or upgrades the tables of `db` to kVersion in one transaction that holds
// off other processes doing the same; false and *why when it cannot, or when the
// database was written by a newer tool.
bool Upgrade(QSqlDatabase& db, Dialect dialect, QString* why);

// The version kept in `db`, 0 without a schema.
int StoredVersion(QSqlDatabase& db);

}  // namespace record::schema
