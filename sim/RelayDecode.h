#pragma once
// The device side of relaying: what a RIZ / MTZ2000 controller or a network control
// unit reads out of a relayed command, and how it hands the command to the device on
// its own bus. Written from the relay's point of view, sharing nothing with the tool.
//
// Relay block: device id | 00 | wait value (16 bits, LSB first) | sub-command |
//              data length m (16 bits, LSB first) | m data bytes
// Short query: the first five bytes only (no length, no data).
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/FrameCodec.h"
#include "sim/FrameDevice.h"

namespace sim {

struct RelayedCommand {
  uint8_t deviceId = 0;    // low byte of the device's address
  uint16_t waitValue = 0;  // how long the relay is to wait for the device
  uint8_t sub = 0;
  std::vector<uint8_t> data;
};

// nullopt when the bytes are not exactly a query / a block.
std::optional<RelayedCommand> DecodeRelayQuery(const std::vector<uint8_t>& bytes);
std::optional<RelayedCommand> DecodeRelayBlock(const std::vector<uint8_t>& bytes);

// Asks the device on the bus whose address has the command's low byte, as a
// NarrowFrame with `command` (0 for queries, 1 for full commands). The relay hands
// the answer on without its first byte; a refusal keeps its status. nullopt when no
// such device answers.
std::optional<Reply> RelayToDevice(const RelayedCommand& cmd, uint8_t command, const std::vector<FrameDevice>& bus);

}  // namespace sim
