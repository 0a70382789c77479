#pragma once
// Which Device IDs a relay reaches. A RIZ / MTZ2000 controller or a network control
// unit hands a relay block on to the device whose address has the block's device id
// byte, the low byte of the Device ID: through a relay, 260 would reach device 4.
// Every flow that relays checks the ID with this one rule before it sends anything.
#include <cstdint>

inline constexpr int64_t kMaxRelayedDeviceId = 255;

// True when a relay block carries `deviceId` to the device it names.
constexpr bool RelayCarriesDeviceId(int64_t deviceId) { return deviceId >= 0 && deviceId <= kMaxRelayedDeviceId; }

// The check before a relayed command: true when `deviceId` fits; otherwise the
// error box naming the allowed range is shown and false comes back.
bool AcceptRelayedDeviceId(int64_t deviceId);
