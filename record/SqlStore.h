#pragma once
// The service record in a database Qt reaches: an SQLite file or a PostgreSQL server,
// with the same statements for both. Each store has a connection of its own, used
// from the thread that opened it.
#include <memory>

#include "record/DatabaseAddress.h"
#include "record/ServiceRecord.h"

namespace record {

// Opens the database at `address`, creating the SQLite file (mode 0600) and its
// folder when missing, and brings its schema up to date; nullptr and *why when any
// of that fails.
std::unique_ptr<Store> OpenSqlStore(const DatabaseAddress& address, QString* why);

}  // namespace record
