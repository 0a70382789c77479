#pragma once
// CRC-16/ARC as the devices compute it over every frame: polynomial 0x8005 in its
// reflected form 0xA001, initial value 0, no final exclusive-or, sent low byte first.
#include <cstddef>
#include <cstdint>

namespace sim {

// Continues a CRC from `start`, so a frame can be summed in pieces.
uint16_t Crc16Arc(const uint8_t* p, size_t n, uint16_t start = 0);

}  // namespace sim
