// The loader's answers: what one serial read brings, and the TCP/IP answer
// collected from the pieces it arrives in.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "isp/LoaderReply.h"
#include "sim/Crc16Arc.h"

namespace {
// What a good or refused answer must be, checked with the device side's own CRC.
void CheckJudgement(LoaderAnswer answer, const std::vector<uint8_t>& bytes, LoaderLineKind line, uint8_t mask) {
    if (answer == LoaderAnswer::None) return;
    const size_t n = bytes.size();
    FUZZ_CHECK(n == kLoaderWideReplySize || (n == kLoaderNarrowReplySize && line == LoaderLineKind::Serial));
    const uint16_t crc = sim::Crc16Arc(bytes.data(), 11);
    FUZZ_CHECK(bytes[11] == (crc & 0xFF) && bytes[12] == (crc >> 8));
    const uint8_t status = bytes[n == kLoaderWideReplySize ? 7 : 6];
    FUZZ_CHECK((answer == LoaderAnswer::Good) == ((status & mask) == 0));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t mask = in.Flag() ? kLoaderStatusFirstEnter : kLoaderStatusAll;
    const uint32_t seed = in.Choice32();
    const size_t maxPiece = 1 + in.Choice() % 32;
    const std::vector<uint8_t> bytes = in.Rest();

    // Serial: the check step reads what waits in one go; more than its buffer is
    // taken off the line unread.
    if (bytes.size() <= kLoaderSerialReplyBuffer) {
        const LoaderAnswer serial = CheckLoaderReply(bytes.data(), bytes.size(), LoaderLineKind::Serial, mask);
        CheckJudgement(serial, bytes, LoaderLineKind::Serial, mask);
    }

    // TCP/IP: the pieces are collected in the run's buffer of 1026 bytes.
    std::vector<uint8_t> reply(1026, 0);
    int32_t count = 0;
    for (const std::vector<uint8_t>& piece : CutIntoPieces(bytes, seed, maxPiece))
        AddLoaderTcpPiece(reply.data(), reply.size(), &count, piece.data(), piece.size());
    FUZZ_CHECK(static_cast<size_t>(count) == bytes.size());
    const size_t kept = std::min(bytes.size(), reply.size());
    FUZZ_CHECK(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept), reply.begin()));
    const LoaderAnswer tcp = CheckLoaderTcpReply(reply.data(), count, mask);
    CheckJudgement(tcp, bytes, LoaderLineKind::Tcp, mask);
    return 0;
}
