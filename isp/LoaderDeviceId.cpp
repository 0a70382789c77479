/*
 * Refuses a device ID that the loader's frames cannot carry and tells the user the accepted range.
 */
#include <QString>

#include "isp/LoaderFrames.h"
#include "platform/MessageBoxes.h"

bool AcceptLoaderDeviceId(int64_t deviceId) {
    if (LoaderFramesCarryDeviceId(deviceId)) return true;
    ShowMessage(QString("The boot loader's frames carry a Device ID of 0 to %1").arg(kMaxLoaderDeviceId), "ERROR",
                MsgIcon::Error);
    return false;
}
