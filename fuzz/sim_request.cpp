// kelvarn-sim's request parser: the frames it cuts out of a device's input stream,
// fed whole and in pieces.
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "sim/FrameCodec.h"
#include "sim/RequestParser.h"

namespace {
// Every frame the parser hands out is one frame on its own: its bytes, parsed again
// alone, give exactly that frame back.
void CheckFrames(const std::vector<sim::ParsedFrame>& frames) {
    for (const sim::ParsedFrame& f : frames) {
        sim::RequestParser again;
        const std::vector<sim::ParsedFrame> alone = again.FeedFrames(f.bytes.data(), f.bytes.size());
        FUZZ_CHECK(alone.size() == 1 && again.Pending() == 0);
        FUZZ_CHECK(alone[0].request == f.request && alone[0].crcOk == f.crcOk && alone[0].bytes == f.bytes);
        FUZZ_CHECK(f.request.data.size() < sim::kMaxRequestLength);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint32_t seed = in.Choice32();
    const size_t maxPiece = 1 + in.Choice();
    const std::vector<uint8_t> stream = in.Rest();

    sim::RequestParser whole;
    CheckFrames(whole.FeedFrames(stream.data(), stream.size()));
    // A device holds back no more than one frame's worth while it waits for the rest.
    FUZZ_CHECK(whole.Pending() <= sim::kMaxRequestLength + 16);

    // A device takes the requests whose CRC is right, the same ones in the same
    // order as the frames cut from the same pieces.
    sim::RequestParser pieces, requests;
    for (const std::vector<uint8_t>& piece : CutIntoPieces(stream, seed, maxPiece)) {
        const std::vector<sim::ParsedFrame> frames = pieces.FeedFrames(piece.data(), piece.size());
        CheckFrames(frames);
        FUZZ_CHECK(pieces.Pending() <= sim::kMaxRequestLength + 16);
        std::vector<sim::Request> good;
        for (const sim::ParsedFrame& f : frames)
            if (f.crcOk) good.push_back(f.request);
        FUZZ_CHECK(requests.Feed(piece.data(), piece.size()) == good);
    }
    return 0;
}
