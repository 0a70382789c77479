/*
 * Refuses a device id outside the relay's range with an error box; after a stop only the false
 * remains.
 */
#include "ncu/RelayedDeviceId.h"

#include <QString>

#include "platform/MessageBoxes.h"

bool AcceptRelayedDeviceId(int64_t deviceId) {
    if (RelayCarriesDeviceId(deviceId)) return true;
    ShowMessage(QString("Through a controller or a network control unit a Device ID is 0 to %1").arg(kMaxRelayedDeviceId),
                "ERROR", MsgIcon::Error);
    return false;
}
