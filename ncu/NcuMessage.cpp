#include "ncu/NcuMessage.h"

#include <cstring>

namespace {
constexpr uint8_t kMark[4] = {0x02, 0x19, 0x91, 0x07};
}

void BuildNcuHeader(uint8_t* out, uint32_t dataLength, uint8_t sequence, uint16_t requestCode,
                    uint8_t status) {
    std::memcpy(out, kMark, sizeof kMark);
    out[4] = static_cast<uint8_t>(dataLength);
    out[5] = static_cast<uint8_t>(dataLength >> 8);
    out[6] = static_cast<uint8_t>(dataLength >> 16);
    out[7] = static_cast<uint8_t>(dataLength >> 24);
    out[8] = sequence;
    out[9] = static_cast<uint8_t>(requestCode >> 8);
    out[10] = static_cast<uint8_t>(requestCode);
    out[11] = status;
}

int ParseNcuReply(uint8_t* buffer, NcuParseState* st, uint32_t newBytes) {
    st->received += newBytes;
    while (st->position < kNcuHeaderSize && st->position < st->received) {
        const uint32_t at = st->position;
        const uint8_t b = buffer[at];
        if (at < 4 && b != kMark[at]) return NcuParseBadMark;
        if (at == 7) {
            st->dataLength = static_cast<uint32_t>(buffer[4]) | static_cast<uint32_t>(buffer[5]) << 8 |
                             static_cast<uint32_t>(buffer[6]) << 16 | static_cast<uint32_t>(buffer[7]) << 24;
            if (st->dataLength > kNcuMaxDataLength) return NcuParseTooLong;
        }
        if (at == 8) st->sequence = b;
        if (at == 9) st->requestCode = static_cast<uint16_t>(b << 8);
        if (at == 10) st->requestCode = static_cast<uint16_t>(st->requestCode | b);
        if (at == 11) st->status = b;
        ++st->position;
    }
    if (st->position < kNcuHeaderSize) return NcuParseNeedHeader;

    // A header-only message is whole with its header: it may be the awaited reply
    // (a login's answer, a refusal), and what came behind it is the next message,
    // kept for NextNcuMessage.
    const uint32_t behind = st->received - static_cast<uint32_t>(kNcuHeaderSize);
    return behind >= st->dataLength ? NcuParseComplete : NcuParseNeedData;
}

int NextNcuMessage(uint8_t* buffer, NcuParseState* st) {
    const uint32_t size = static_cast<uint32_t>(kNcuHeaderSize) + st->dataLength;
    const uint32_t behind = st->received - size;
    std::memmove(buffer, buffer + size, behind);
    *st = NcuParseState{};
    return ParseNcuReply(buffer, st, behind);
}
