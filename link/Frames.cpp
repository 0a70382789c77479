/*
 * Lays out the two request frames in a caller's buffer, front to back, with the length field
 * written by a shared helper and the CRC taken over the bytes already placed.
 */
#include "link/Frames.h"

#include <cstring>

#include "link/COM_Class.h"

// For 300 (0x012C) the bytes are D2 00 2C 01. The length must be at least 1, since a short 0 would
// read as the long form; the builders pass n + 1.
size_t WriteLengthField(uint8_t* out, uint32_t length) {
    if (length <= 255) {
        out[0] = static_cast<uint8_t>(~length);
        out[1] = static_cast<uint8_t>(length);
        return 2;
    }
    const uint8_t lo = static_cast<uint8_t>(length & 0xFF);
    const uint8_t hi = static_cast<uint8_t>((length >> 8) & 0xFF);
    out[0] = static_cast<uint8_t>(~(lo ^ hi));
    out[1] = 0x00;  // a zero where the short length would stand announces the long form
    out[2] = lo;
    out[3] = hi;
    return 4;
}

size_t BuildNarrowFrame(uint8_t* out, uint8_t packet, uint32_t address, uint8_t cmd, uint8_t sub,
                        const uint8_t* data, uint32_t n) {
    // At the limit of 1015 the frame fills the buffer exactly: 5 + 4 + 1 + 1015 + 3 = 1028.
    if (n > kMaxNarrowData) return 0;
    size_t i = 0;
    out[i++] = 0x24;
    out[i++] = packet;
    out[i++] = static_cast<uint8_t>(address & 0xFF);
    out[i++] = static_cast<uint8_t>((address >> 8) & 0xFF);
    out[i++] = cmd;
    i += WriteLengthField(out + i, n + 1);
    out[i++] = sub;
    if (n) std::memcpy(out + i, data, n);
    i += n;
    out[i++] = 0x03;
    // Here the CRC covers the end byte; in the wide frame the end byte follows the CRC and is not
    // covered.
    const uint16_t crc = COM_Class::Crc16(0, out, i);
    out[i++] = static_cast<uint8_t>(crc & 0xFF);
    out[i++] = static_cast<uint8_t>(crc >> 8);
    return i;
}

size_t BuildWideFrame(uint8_t* out, uint8_t packet, uint32_t address, uint8_t cmd, uint8_t sub,
                      const uint8_t* data, uint32_t n) {
    if (n > kMaxWideData) return 0;
    size_t i = 0;
    out[i++] = 0x19;
    out[i++] = packet;
    for (int k = 0; k < 4; ++k) out[i++] = static_cast<uint8_t>((address >> (8 * k)) & 0xFF);
    out[i++] = cmd;
    i += WriteLengthField(out + i, n + 1);
    out[i++] = sub;
    if (n) std::memcpy(out + i, data, n);
    i += n;
    const uint16_t crc = COM_Class::Crc16(0, out, i);
    out[i++] = static_cast<uint8_t>(crc & 0xFF);
    out[i++] = static_cast<uint8_t>(crc >> 8);
    out[i++] = 0x03;
    return i;
}
