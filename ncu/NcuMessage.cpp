#include "ncu/NcuMessage.h"

#include <cstring>

namespace {
constexpr uint8_t kMark[4] = {0x02, 0x19, 0x91, 0x07};
constexpr uint32_t kSequenceAt = 8;

// What a header-only message with more bytes behind it is. The unit acknowledges
// a request with a header-only message of the request's sequence and sends the
// reply right behind it: that one is passed over. Any other (a refusal, a header-
// only reply followed by another message) is a message of its own, and the bytes
// behind it stay for the next.
enum class HeaderOnly { Acknowledgement, Message, Undecided };

// Reads the header as far as it is held; complete once all 12 bytes are.
int ParseHeader(uint8_t* buffer, NcuParseState* st);
HeaderOnly WhatHeaderOnlyIs(const uint8_t* buffer, const NcuParseState& st);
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
    for (;;) {
        const int header = ParseHeader(buffer, st);
        if (header != NcuParseComplete) return header;
        if (st->dataLength > 0 || st->received == kNcuHeaderSize) break;
        // A header-only message with more bytes behind it in the same read.
        const HeaderOnly kind = WhatHeaderOnlyIs(buffer, *st);
        if (kind == HeaderOnly::Undecided) return NcuParseNeedHeader;
        if (kind == HeaderOnly::Message) return NcuParseComplete;
        // The unit's acknowledgement in front of its reply: read on with the reply.
        const uint32_t left = st->received - static_cast<uint32_t>(kNcuHeaderSize);
        std::memmove(buffer, buffer + kNcuHeaderSize, left);
        *st = NcuParseState{};
        st->received = left;
    }
    const uint32_t behind = st->received - static_cast<uint32_t>(kNcuHeaderSize);
    return behind >= st->dataLength ? NcuParseComplete : NcuParseNeedData;
}

namespace {

int ParseHeader(uint8_t* buffer, NcuParseState* st) {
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
    return st->position < kNcuHeaderSize ? NcuParseNeedHeader : NcuParseComplete;
}

HeaderOnly WhatHeaderOnlyIs(const uint8_t* buffer, const NcuParseState& st) {
    // A refusal is never the acknowledgement.
    if (st.status != 0) return HeaderOnly::Message;
    const uint8_t* next = buffer + kNcuHeaderSize;
    const uint32_t held = st.received - static_cast<uint32_t>(kNcuHeaderSize);
    for (uint32_t i = 0; i < sizeof kMark && i < held; ++i)
        if (next[i] != kMark[i]) return HeaderOnly::Message;
    if (held <= kSequenceAt) return HeaderOnly::Undecided;
    return next[kSequenceAt] == st.sequence ? HeaderOnly::Acknowledgement : HeaderOnly::Message;
}

}  // namespace

int NextNcuMessage(uint8_t* buffer, NcuParseState* st) {
    const uint32_t size = static_cast<uint32_t>(kNcuHeaderSize) + st->dataLength;
    const uint32_t behind = st->received - size;
    std::memmove(buffer, buffer + size, behind);
    *st = NcuParseState{};
    return ParseNcuReply(buffer, st, behind);
}
