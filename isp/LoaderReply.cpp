#include "isp/LoaderReply.h"

#include "link/COM_Class.h"

namespace {
constexpr size_t kCrcCovers = 11;
constexpr size_t kNarrowStatus = 6;
constexpr size_t kWideStatus = 7;
}  // namespace

LoaderAnswer CheckLoaderReply(const uint8_t* bytes, size_t count, LoaderLine line, uint8_t statusMask) {
    size_t statusAt = 0;
    if (count == kLoaderWideReplySize)
        statusAt = kWideStatus;
    else if (count == kLoaderNarrowReplySize && line == LoaderLine::Serial)
        statusAt = kNarrowStatus;
    else
        return LoaderAnswer::None;
    const uint16_t crc = COM_Class::Crc16(0, bytes, kCrcCovers);
    if (bytes[11] != (crc & 0xFF) || bytes[12] != (crc >> 8)) return LoaderAnswer::None;
    return (bytes[statusAt] & statusMask) == 0 ? LoaderAnswer::Good : LoaderAnswer::Refused;
}
