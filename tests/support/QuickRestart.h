#pragma once
// Simulated devices that restart briefly after an image, so that an update's
// verification sees the device go silent and come back. A device that keeps its
// version and never goes silent is judged UNCHANGED only at the end of the whole
// wait (10 s); one that was silent is judged as soon as it answers again. Suites
// that check the batch, the route or the output rather than that wait give their
// devices this restart: the verdict is the same, 8 s sooner per device.
//
// The silence is counted from the image's end and must outlast what comes between
// it and the first question: giving the link back at the user's rate (1 s), and
// Initialize with its pause (4 s) where the update initializes. A restart that ends
// too soon costs only the time: the verdict stays UNCHANGED.
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "sim/UploadDevice.h"

// Silence after an image without Initialize (--no-init); through a controller or a
// network control unit, whose first question comes later (the unit's connection is
// closed and opened again); and after Initialize.
inline constexpr int kQuickRestartMs = 2000;
inline constexpr int kQuickRestartRelayedMs = 3000;
inline constexpr int kQuickRestartAfterInitializeMs = 7000;

// kelvarn-sim's device options for it.
inline QStringList QuickRestart(int silentMs = kQuickRestartMs) {
    return {"--restart-ms", QString::number(silentMs)};
}

// The same for devices of the simulator library.
inline void QuickRestart(const std::vector<std::shared_ptr<sim::UploadDevice>>& devices,
                         int silentMs = kQuickRestartMs) {
    for (const auto& d : devices) d->RestartAfterImage({silentMs, std::nullopt, 0, false});
}
