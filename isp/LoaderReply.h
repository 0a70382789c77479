#pragma once
// Judging the device's answer to a loader frame. The loader answers every frame
// with a reply that carries one data byte:
//   NarrowFrame reply, 13 bytes: start, spare, address (2), class, sequence,
//                                status, check, length, data, 03, crc (2)
//   WideFrame reply, 14 bytes:   start, spare, address (4), sequence, status,
//                                check, length, data, crc (2), 03
// In both, bytes 11 and 12 are the CRC-16 (low, high) over bytes 0 to 10. The
// answer is judged only by its size, that CRC and the status byte: the loaders
// fill the other fields differently, so nothing else in it is looked at.
#include <cstddef>
#include <cstdint>

enum class LoaderAnswer {
    Good,     // right size, CRC and status
    Refused,  // right size and CRC, but the status says no
    None,     // nothing usable arrived (missing, short, long or damaged)
};

// On the serial line either reply size may come; over TCP/IP only the 14-byte one.
enum class LoaderLineKind { Serial, Tcp };

// Status bits that must be 0. The first IspEnter of a run is good whatever its
// bit 7 says (a loader that is already running sets it); every other answer
// needs the whole status byte 0.
inline constexpr uint8_t kLoaderStatusAll = 0xFF;
inline constexpr uint8_t kLoaderStatusFirstEnter = 0x7F;

inline constexpr size_t kLoaderNarrowReplySize = 13;
inline constexpr size_t kLoaderWideReplySize = 14;
// What the serial check step reads at once; anything longer is no answer.
inline constexpr size_t kLoaderSerialReplyBuffer = 364;

LoaderAnswer CheckLoaderReply(const uint8_t* bytes, size_t count, LoaderLineKind line, uint8_t statusMask);

// Over TCP/IP the answer comes in pieces, collected until the check step looks at
// them. AddLoaderTcpPiece keeps what fits the reply buffer (capacity bytes) and
// counts every byte in *count (up to INT32_MAX), so an answer longer than the
// buffer still shows as too long.
void AddLoaderTcpPiece(uint8_t* reply, size_t capacity, int32_t* count, const uint8_t* piece, size_t n);
// The collected answer: only one of exactly 14 bytes can be good.
LoaderAnswer CheckLoaderTcpReply(const uint8_t* reply, int32_t count, uint8_t statusMask);
