#pragma once
// The verification's questions on a TCP link while the device restarts. A device
// whose network side restarts with its firmware drops the connection; the network
// update closes the command link before its transfer. Either way the device is
// reached again at the same address and port: a closed TCP link is connected again
// before each question, and one the device drops during a question is closed, so
// the next question connects anew. A serial line is asked as it is.
#include <cstdint>
#include <functional>
#include <optional>

#include "ident/BusScan.h"
#include "isp/UpdateVerification.h"

class COM_Class;

// How long connecting may take while the device restarts: a device whose stack is
// down refuses at once or not at all, and the wait asks again soon anyway.
inline constexpr uint32_t kRestartConnectMs = 1000;

// One question over `link` through `probe` (which asks on that link), with the TCP
// link connected first when it is closed. Nobody answered: nullopt.
std::optional<DeviceIdentity> AskReconnecting(COM_Class& link, const std::function<bus::ProbeOutcome()>& probe,
                                              uint32_t connectTimeoutMs = kRestartConnectMs);
