// The firmware code behind the marker "H+m@>1<:", read from a file that comes off
// the disk in pieces, and the masked block built from it.
#include <QBuffer>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "TrickleDevice.h"
#include "isp/FirmwareCode.h"

namespace {
// The random bytes, fixed by the input.
struct FixedBytes {
    std::vector<uint8_t> bytes;
    size_t next = 0;
    uint8_t Next() { return bytes[next++ % bytes.size()]; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    FixedBytes random{{in.Choice(), in.Choice(), in.Choice(), in.Choice()}};
    const std::vector<size_t> pieces = PieceSizesFrom(in.Bytes(in.Choice() % 4));
    const bool withMarker = in.Flag();
    const size_t markerAt = in.Choice();
    std::vector<uint8_t> file = in.Rest();
    const auto* marker = reinterpret_cast<const uint8_t*>(kFirmwareCodeMarker);
    if (withMarker) {
        const size_t at = std::min(markerAt, file.size());
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), marker, marker + kFirmwareCodeMarkerLength);
    }

    // Where the code is: behind the first whole marker, eight bytes of it.
    const auto found = std::search(file.begin(), file.end(), marker, marker + kFirmwareCodeMarkerLength);
    const bool expected =
        found != file.end() && static_cast<size_t>(file.end() - found) >= kFirmwareCodeMarkerLength + kFirmwareCodeLength;

    TrickleDevice device(file, pieces);
    FirmwareCodeBlockBytes block{};
    block.fill(0x5A);
    const bool read = ReadFirmwareCodeBlock(device, random, &block);
    FUZZ_CHECK(read == expected);
    if (!read) {
        FUZZ_CHECK(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0x5A; }));
        return 0;
    }
    // The block unmasks to the code: bytes 4-7 less s, bytes 8-11 exclusive-or s.
    const auto code = found + static_cast<std::ptrdiff_t>(kFirmwareCodeMarkerLength);
    const uint8_t s = static_cast<uint8_t>(block[2] + block[3]);
    FUZZ_CHECK(block[2] == random.bytes[0] && block[3] == random.bytes[1]);
    FUZZ_CHECK(block[0] == random.bytes[2] && block[1] == random.bytes[3]);
    for (size_t i = 0; i < 4; ++i) {
        FUZZ_CHECK(static_cast<uint8_t>(block[4 + i] - s) == code[static_cast<std::ptrdiff_t>(i)]);
        FUZZ_CHECK(static_cast<uint8_t>(block[8 + i] ^ s) == code[static_cast<std::ptrdiff_t>(4 + i)]);
    }
    return 0;
}
