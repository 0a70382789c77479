// A long block written to a network control unit in chunks (request 0x0210):
// a start message, chunks of data at their offsets, an end message, each answered.
// The chunk size adapts to the unit: it halves when the unit does not answer a
// chunk in time and doubles after each answered chunk, up to 64 KiB, until the
// unit has missed too many chunks.
#include <algorithm>
#include <cstring>

#include "ncu/NCU_Class.h"

using namespace ncu_transfer;

namespace {
constexpr uint8_t kPhaseStart = 1;
constexpr uint8_t kPhaseChunk = 2;
constexpr uint8_t kPhaseEnd = 3;
// Header, phase byte and the 32-bit offset in front of a chunk's bytes.
constexpr size_t kChunkHeadSize = kNcuHeaderSize + 1 + 4;
constexpr uint32_t kFirstChunkSize = 1024;
constexpr uint32_t kLargestChunkSize = 65536;
constexpr uint32_t kStartReplySeconds = 5;
constexpr uint32_t kChunkReplySeconds = 8;
constexpr int kSendsPerChunk = 3;
// After this many missed chunks the size no longer grows for the rest of the write.
constexpr int kMissesBeforeNoGrowth = 3;
}  // namespace

int NCU_Class::ChunkedWrite(int sock, uint32_t dataLength, const uint8_t* data,
                            uint32_t timeoutSeconds, int32_t* errorNumber) {
    if (dataLength && !data) return SendFailed;

    // A start or end message: one phase byte; its reply must carry no data.
    auto phaseMessage = [&](uint8_t phase, uint32_t waitSeconds) {
        const uint8_t seq = sequence++;
        const int sent = SendRequest(sock, NcuChunkedWrite, 1, &phase, seq);
        if (sent != 0) return sent;
        const int r = NcuWaitReply(sock, seq, waitSeconds, errorNumber);
        return r > 0 ? BadReply : r;
    };

    int r = Drain(sock);
    if (r != 0) return r;
    r = phaseMessage(kPhaseStart, kStartReplySeconds);
    if (r != 0) return r;

    uint32_t chunk = kFirstChunkSize;
    uint32_t offset = 0;
    uint32_t remaining = dataLength;
    int misses = 0;
    bool growthStopped = false;
    while (remaining > 0) {
        chunk = std::min(chunk, remaining);
        const uint8_t seq = sequence++;
        int sends = 0;
        for (;;) {
            // Built afresh for every send: the reply wait reuses the buffer.
            BuildNcuHeader(buffer, chunk + 5, seq, NcuChunkedWrite, 0);
            buffer[kNcuHeaderSize] = kPhaseChunk;
            buffer[kNcuHeaderSize + 1] = static_cast<uint8_t>(offset);
            buffer[kNcuHeaderSize + 2] = static_cast<uint8_t>(offset >> 8);
            buffer[kNcuHeaderSize + 3] = static_cast<uint8_t>(offset >> 16);
            buffer[kNcuHeaderSize + 4] = static_cast<uint8_t>(offset >> 24);
            std::memcpy(buffer + kChunkHeadSize, data + offset, chunk);
            if (NcuSendAll(sock, buffer, kChunkHeadSize + chunk) != 0) return SendFailed;
            ++sends;
            r = NcuWaitReply(sock, seq, kChunkReplySeconds, errorNumber);
            if (r != Timeout) break;
            // Unanswered: try the front half of the same chunk under the same number.
            chunk /= 2;
            if (chunk == 0) return Timeout;
            if (misses > kMissesBeforeNoGrowth) growthStopped = true;
            ++misses;
            if (sends == kSendsPerChunk) return Timeout;
        }
        if (r < 0) return r;
        if (r > 0) return BadReply;

        offset += chunk;
        remaining -= chunk;
        if (!growthStopped && chunk <= kLargestChunkSize / 2) chunk *= 2;
    }

    return phaseMessage(kPhaseEnd, timeoutSeconds);
}
