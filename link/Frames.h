#pragma once
// Building the two request frames the devices take.
//   NarrowFrame: 24 pkt addrLo addrHi cmd C L sub data.. 03 crcLo crcHi
//   WideFrame:   19 pkt addr(4, LSB first) cmd C L sub data.. crcLo crcHi 03
// L counts the sub-command and the data. L <= 255 goes as "C L" with C = ~L;
// a larger L as "C 00 Llo Lhi" with C = ~(Llo ^ Lhi).
#include <cstddef>
#include <cstdint>

constexpr size_t kFrameBufferSize = 1028;
constexpr uint32_t kMaxNarrowData = 1015;
constexpr uint32_t kMaxWideData = 1013;

// Both return the frame length written to out (at least kFrameBufferSize bytes),
// or 0 when the data does not fit the frame buffer.
size_t BuildNarrowFrame(uint8_t* out, uint8_t packet, uint32_t address, uint8_t cmd, uint8_t sub,
                        const uint8_t* data, uint32_t n);
size_t BuildWideFrame(uint8_t* out, uint8_t packet, uint32_t address, uint8_t cmd, uint8_t sub,
                      const uint8_t* data, uint32_t n);

// Writes the length field for value L at out; returns the bytes written (2 or 4).
size_t WriteLengthField(uint8_t* out, uint32_t length);
