/*
 * Runs one probe of a restarting device over the caller's link, opening a closed TCP link first,
 * and turns the probe's outcome into an identity.
 */
#include "isp/RestartLink.h"

#include "link/COM_Class.h"

std::optional<DeviceIdentity> AskReconnecting(COM_Class& link, const std::function<bus::ProbeOutcome()>& probe,
                                              uint32_t connectTimeoutMs) {
    const bool tcp = link.linkMode == LinkTcp;
    if (tcp && !link.tcpOpen && link.Open(connectTimeoutMs) != 0) return std::nullopt;
    // A closed serial port is not opened here; it counts as no answer.
    if (!tcp && !link.serialOpen) return std::nullopt;
    const bus::ProbeOutcome asked = probe();
    // Dropped while asking: connected again before the next question.
    if (tcp && !asked.linkLost.isEmpty()) link.Close();
    return IdentityOf(asked);
}
