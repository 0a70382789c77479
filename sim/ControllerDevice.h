#pragma once
// A RIZ or MTZ2000 controller: it sits on the tool's link as a WideFrame device whose
// address is its controller number, and passes commands on to the devices on its own
// bus. Command 2 carries them: the version read (RIZ 0x1A, MTZ2000 0x51) with a
// five-byte query, every other command (RIZ 0x19, MTZ2000 0x50) as a relay block.
// The device's answer comes back without its first byte; a device that is not on the
// bus, or stays silent, is reported with status 1 and error number 3.
#include <cstdint>
#include <vector>

#include "sim/FrameCodec.h"
#include "sim/FrameDevice.h"

namespace sim {

enum class ControllerKind { Riz, Mtz2000 };

inline constexpr uint8_t kControllerCommand = 2;
inline constexpr uint8_t kRizVersionRead = 0x1A;
inline constexpr uint8_t kRizRelay = 0x19;
inline constexpr uint8_t kMtz2000VersionRead = 0x51;
inline constexpr uint8_t kMtz2000Relay = 0x50;
inline constexpr uint16_t kControllerErrorNoDevice = 3;

struct ControllerDevice {
  ControllerKind kind = ControllerKind::Riz;
  uint32_t address = 1;            // controller number
  std::vector<FrameDevice> bus;    // the devices behind it

  // The answer to a request addressed to the controller.
  Reply Answer(const Request& req) const;
  // The controller as the one device a Simulator serves (WideFrame only).
  FrameDevice AsFrameDevice() const;
};

}  // namespace sim
