// The network control unit's replies: the request wait and the login wait, reading
// the unit's stream whole and in the pieces the input chooses.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "PiecesSource.h"
#include "ncu/NCU_Class.h"
#include "ncu/NcuMessage.h"

namespace {
struct Outcome {
    int result;
    int32_t errorNumber;
    std::vector<uint8_t> data;
    bool operator==(const Outcome&) const = default;
};

Outcome WaitRequest(NCU_Class& ncu, PiecesSource source, uint8_t sequence) {
    Outcome o{0, -99, {}};
    o.result = ncu.NcuWaitReply(source, sequence, 1, &o.errorNumber);
    if (o.result >= 0) {
        FUZZ_CHECK(static_cast<size_t>(o.result) <= kNcuReceiveLimit - kNcuHeaderSize);
        o.data.assign(ncu.buffer + kNcuHeaderSize, ncu.buffer + kNcuHeaderSize + o.result);
    }
    return o;
}

// A header-only message (data length 0) followed by more bytes in the same read is
// passed over, while alone in its read it is a reply: with such a header in the
// stream the result may rightly depend on the cut.
bool HasHeaderOnlyMessage(const std::vector<uint8_t>& stream) {
    static const uint8_t kHeaderOnly[] = {0x02, 0x19, 0x91, 0x07, 0x00, 0x00, 0x00, 0x00};
    return std::search(stream.begin(), stream.end(), std::begin(kHeaderOnly), std::end(kHeaderOnly)) != stream.end();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const bool login = in.Flag();
    const uint8_t sequence = in.Choice();
    const uint32_t seed = in.Choice32();
    const size_t maxPiece = 1 + in.Choice();
    const uint8_t quiet = in.Choice();
    const std::vector<uint8_t> stream = in.Rest();

    const std::vector<std::vector<uint8_t>> pieces = CutIntoPieces(stream, seed, maxPiece);
    std::vector<bool> quietBefore;
    for (size_t i = 0; i < pieces.size(); ++i) quietBefore.push_back((quiet >> (i % 8)) & 1);
    const bool sameForEveryCut = !HasHeaderOnlyMessage(stream);

    if (login) {
        PiecesSource all({stream});
        const int whole = NCU_Class::WaitLoginReply(all, sequence, 1);
        PiecesSource cut(pieces, quietBefore);
        const int inPieces = NCU_Class::WaitLoginReply(cut, sequence, 1);
        if (sameForEveryCut) FUZZ_CHECK(whole == inPieces);
        return 0;
    }
    auto ncu = std::make_unique<NCU_Class>();
    const Outcome whole = WaitRequest(*ncu, PiecesSource({stream}), sequence);
    const Outcome inPieces = WaitRequest(*ncu, PiecesSource(pieces, quietBefore), sequence);
    if (sameForEveryCut) FUZZ_CHECK(whole == inPieces);
    // Status 1 carries the error number; only success leaves it 0.
    if (whole.result >= 0) FUZZ_CHECK(whole.errorNumber == 0);
    if (whole.result == ncu_transfer::DeviceError) FUZZ_CHECK(whole.errorNumber >= 0 && whole.errorNumber <= 65535);
    return 0;
}
