#pragma once
// What a RIZ or MTZ2000 controller understands when it relays for a device on its
// line: WideFrame command 2 to the controller's number, with a sub-command for the
// short version query and one for a relay block. The two controller kinds differ
// only in these sub-commands.
#include <cstdint>

namespace route {

inline constexpr uint8_t kControllerCommand = 2;
inline constexpr uint8_t kRizVersionRead = 0x1A;
inline constexpr uint8_t kMtz2000VersionRead = 0x51;
inline constexpr uint8_t kRizRelay = 0x19;
inline constexpr uint8_t kMtz2000Relay = 0x50;

}  // namespace route
