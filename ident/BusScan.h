#pragma once
// Which Device IDs answer on a bus: each address of a list is asked in turn, in
// address order, and the devices that answer are kept. The asking itself (the
// request, the route, the time-out) is the probe's; this walk only decides the
// order, reports its progress and stops between two addresses when asked to, or
// at once when the link is lost: an empty bus and a lost link must never look alike.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace bus {

// One device that answered, as the window's version fields would show it.
struct FoundDevice {
    uint32_t id = 0;
    QString device;   // designation or name ("" when it answered nothing that names it)
    QString version;  // firmware version in the family's format ("" likewise)
    uint8_t type = 0; // the device type byte, as Read Version returns it
    uint8_t status = 0;  // status of its answer to the first request (0: it knew it)
    // Named from the device-information answer (its own name) rather than the basic one.
    bool informationAnswer = false;
    // For a device that answered but named nothing: what its answers showed, such
    // as "answers, refuses Read Version (status 3)".
    QString learnt;
    // What the list's device column shows: the name, else what was learnt.
    QString NameShown() const { return device.isEmpty() ? learnt : device; }
};

// What asking one address gave.
struct ProbeOutcome {
    std::optional<FoundDevice> device;  // nullopt when nobody answered
    QString linkLost;                   // why the link was lost while asking; "" while it holds
};

// Asks one address.
using Probe = std::function<ProbeOutcome(uint32_t id)>;

struct ScanHooks {
    // After each address: how many have been asked, of how many.
    std::function<void(size_t asked, size_t total)> progress;
    std::function<void(const FoundDevice&)> found;
    // Looked at before each address; true ends the scan there.
    std::function<bool()> stopRequested;
    // Runs before each address (the window processes its messages, so a Stop
    // clicked during the last wait is seen now).
    std::function<void()> idle;
};

struct ScanOutcome {
    std::vector<FoundDevice> found;  // in address order
    size_t asked = 0;                // the address the link was lost at counts as asked
    bool stopped = false;            // ended by stopRequested before the last address
    // Ended because the link was lost (a port failure, a closed connection, a read
    // error): no later address could have answered, so none is asked.
    QString linkLost;
    uint32_t lostAfter = 0;          // the address being asked when it was lost
};

ScanOutcome RunScan(const std::vector<uint32_t>& ids, const Probe& probe, const ScanHooks& hooks = {});

}  // namespace bus
