#include "isp/UpdateRoute.h"

#include "ident/ModelFamilies.h"
#include "isp/LoaderFamilies.h"

bool IsNetworkUpdateFamily(int model) { return families::Of(model).networkUpdate; }

bool IsFirmwareCodeFamily(int model) { return families::Of(model).firmwareCode; }

UpdateRoute ChooseUpdateRoute(const UpdateRouteInputs& in) {
    // Straight on the network (no serial converter in between) the device's own
    // updater takes the image over UDP, unless the device is reached some other way.
    const bool onNetwork = in.tcpMode && !in.converter;
    if (onNetwork && IsNetworkUpdateFamily(in.model) && !in.wifi && !in.riz && !in.mtz2000)
        return UpdateRoute::NetworkUpdate;
    // A loader family on the network takes UDP too while no link was connected: a
    // connected link means the device is to be reached through its boot loader.
    if (onNetwork && IsLoaderFamily(in.model) && !in.connected && !in.wifi) return UpdateRoute::NetworkUpdate;
    if (IsLoaderFamily(in.model)) return in.tcpMode ? UpdateRoute::LoaderTcp : UpdateRoute::LoaderSerial;
    return UpdateRoute::CommandUpload;
}
