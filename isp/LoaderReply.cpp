/*
 * Judges a reply by size, CRC and masked status; TCP pieces are first gathered under a running
 * count that must come to exactly one reply.
 */
#include "isp/LoaderReply.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "link/COM_Class.h"

namespace {
constexpr size_t kCrcCovers = 11;
constexpr size_t kNarrowStatus = 6;
constexpr size_t kWideStatus = 7;
}  // namespace

LoaderAnswer CheckLoaderReply(const uint8_t* bytes, size_t count, LoaderLineKind line, uint8_t statusMask) {
    size_t statusAt = 0;
    // The size is settled before any byte is read, so a short reply is never indexed past its end.
    if (count == kLoaderWideReplySize)
        statusAt = kWideStatus;
    else if (count == kLoaderNarrowReplySize && line == LoaderLineKind::Serial)
        statusAt = kNarrowStatus;
    else
        return LoaderAnswer::None;
    const uint16_t crc = COM_Class::Crc16(0, bytes, kCrcCovers);
    if (bytes[11] != (crc & 0xFF) || bytes[12] != (crc >> 8)) return LoaderAnswer::None;
    // A status of 0x80 is Good under mask 0x7F but Refused under 0xFF.
    return (bytes[statusAt] & statusMask) == 0 ? LoaderAnswer::Good : LoaderAnswer::Refused;
}

void AddLoaderTcpPiece(uint8_t* reply, size_t capacity, int32_t* count, const uint8_t* piece, size_t n) {
    const size_t held = static_cast<size_t>(std::max<int32_t>(*count, 0));
    // With capacity 1026 and 1020 held, 10 new bytes copy 6 and count 1030; the test then keeps
    // capacity - held from wrapping.
    if (held < capacity) std::memcpy(reply + held, piece, std::min(capacity - held, n));
    const int64_t total = static_cast<int64_t>(held) + static_cast<int64_t>(n);
    *count = static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
}

LoaderAnswer CheckLoaderTcpReply(const uint8_t* reply, int32_t count, uint8_t statusMask) {
    if (count != static_cast<int32_t>(kLoaderWideReplySize)) return LoaderAnswer::None;
    return CheckLoaderReply(reply, kLoaderWideReplySize, LoaderLineKind::Tcp, statusMask);
}
