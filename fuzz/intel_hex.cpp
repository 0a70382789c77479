// The Intel HEX reader under both end rules, reading the file whole and in pieces.
#include <QBuffer>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "TrickleDevice.h"
#include "isp/IntelHex.h"

namespace {
struct Outcome {
    bool read;
    std::vector<uint8_t> image;
};

Outcome Read(const std::vector<uint8_t>& text, const std::vector<size_t>& pieces, HexEndRule rule) {
    TrickleDevice file(text, pieces);
    // Exactly the image's size, so a write beyond it is caught.
    Outcome o{false, std::vector<uint8_t>(kHexImageSize, 0xFF)};
    o.read = ReadIntelHex(file, o.image.data(), rule);
    return o;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::vector<size_t> pieces = PieceSizesFrom(in.Bytes(in.Choice() % 4));
    const std::vector<uint8_t> text = in.Rest();

    const Outcome upload = Read(text, {}, HexEndRule::Upload);
    const Outcome conversion = Read(text, {}, HexEndRule::Conversion);
    // A file the upload takes ends at its end record or its end; the conversion
    // stops at the same record, so it takes the file too, with the same image.
    if (upload.read) {
        FUZZ_CHECK(conversion.read);
        FUZZ_CHECK(conversion.image == upload.image);
    }
    // How the file comes off the disk changes nothing.
    const Outcome uploadInPieces = Read(text, pieces, HexEndRule::Upload);
    FUZZ_CHECK(uploadInPieces.read == upload.read && uploadInPieces.image == upload.image);
    const Outcome conversionInPieces = Read(text, pieces, HexEndRule::Conversion);
    FUZZ_CHECK(conversionInPieces.read == conversion.read && conversionInPieces.image == conversion.image);
    return 0;
}
