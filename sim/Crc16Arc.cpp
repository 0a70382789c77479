#include "sim/Crc16Arc.h"

#include <array>

namespace sim {
namespace {

// Built bit by bit once; the table form is what the device firmware uses and keeps
// the simulator fast enough for 1 MiB uploads.
std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    table[i] = crc;
  }
  return table;
}

}  // namespace

uint16_t Crc16Arc(const uint8_t* p, size_t n, uint16_t start) {
  static const std::array<uint16_t, 256> table = MakeTable();
  uint16_t crc = start;
  for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ p[i]) & 0xFF]);
  return crc;
}

}  // namespace sim
