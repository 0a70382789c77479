#pragma once
// A relay block: one device command wrapped so that a network control unit (as the
// data of request 0x0401) or a RIZ / MTZ2000 controller (as the data of a WideFrame,
// command 2) hands it on to the device it names:
//   device id | 00 | wait value (16 bits, low byte first) | sub-command |
//   data length m (16 bits, low byte first) | m data bytes
// The device id is the low byte of the device address: the flows refuse an address
// it cannot carry before they build a block (ncu/RelayedDeviceId.h). The wait value
// tells the relay how long to wait for the device's answer.
#include <cstddef>
#include <cstdint>
#include <vector>

// Wait values in use: the maintenance commands and most upload steps use 300; the
// short version query through a unit uses 3000; long upload steps use 10000.
inline constexpr uint16_t kRelayWaitShort = 300;
inline constexpr uint16_t kRelayWaitQuery = 3000;
inline constexpr uint16_t kRelayWaitLong = 10000;
inline constexpr size_t kRelayBlockHeadSize = 7;
inline constexpr size_t kRelayQuerySize = 5;

// The relay block for one command; empty when the data are longer than the 16-bit
// length field can say (no command of this tool comes near that).
std::vector<uint8_t> BuildRelayBlock(uint32_t deviceAddress, uint16_t waitValue, uint8_t subCommand,
                                     const uint8_t* data, size_t length);

// The first five bytes of a relay block, without length and data: the short query
// a unit relays with request 0x0402 and a controller with its version-read
// sub-command (there with wait value 0).
std::vector<uint8_t> BuildRelayQuery(uint32_t deviceAddress, uint16_t waitValue, uint8_t subCommand);
