/*
 * Computes the checksum of the request frames and of the replies, one table lookup per byte.
 */
#include "link/COM_Class.h"

#include <array>

namespace {
// CRC-16/ARC: polynomial 0x8005 in its reflected form 0xA001, no final XOR.
constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
        t[i] = c;
    }
    return t;
}
constexpr auto kTable = MakeTable();
}  // namespace

// Passing an earlier result as start continues the sum over another buffer, as the reply parser
// does from header to data.
uint16_t COM_Class::Crc16(uint16_t start, const uint8_t* bytes, size_t count) {
    uint16_t crc = start;
    for (size_t i = 0; i < count; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}
