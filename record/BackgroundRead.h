#pragma once
// Reading the service record for the window: on a thread of its own with a
// connection of its own, so a database that stopped answering never freezes the
// window. The caller waits in its event loop, a bounded time.
#include <optional>

#include "record/ServiceRecord.h"

namespace record {

struct ReadResult {
    std::vector<Entry> entries;        // the records that pass the filter
    std::vector<InventoryRow> devices; // or the inventory
    QString why;                       // empty when it was read
};

// Reads the records that pass `filter`, or the inventory when there is no filter;
// nullopt when the database did not answer within mostMs (the thread is then left
// to end when it does, see WritersLeftRunning).
std::optional<ReadResult> ReadInBackground(const Location& where, const std::optional<Filter>& filter, int mostMs);

}  // namespace record
