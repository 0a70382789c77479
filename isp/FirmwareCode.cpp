/*
 * Extracts the eight code bytes behind a marker in a firmware file and masks them into a block for
 * the device. The masking bytes come from a generator seeded by the clock.
 */
#include "isp/FirmwareCode.h"

#include <QByteArray>
#include <QIODevice>
#include <chrono>

namespace {
constexpr qint64 kReadChunk = 65536;
}  // namespace

bool FindFirmwareCode(QIODevice& file, FirmwareCode* code) {
    const QByteArray marker(kFirmwareCodeMarker, static_cast<qsizetype>(kFirmwareCodeMarkerLength));
    // What has been read and not yet ruled out: a marker may straddle two chunks, so
    // the last bytes of each chunk stay for the next search.
    QByteArray window;
    for (;;) {
        const QByteArray chunk = file.read(kReadChunk);
        if (chunk.isEmpty()) return false;
        window += chunk;
        const qsizetype at = window.indexOf(marker);
        if (at >= 0) {
            QByteArray tail = window.mid(at + marker.size());
            // The code may straddle chunks too, so reading goes on until eight bytes are there.
            while (static_cast<size_t>(tail.size()) < kFirmwareCodeLength) {
                const QByteArray more = file.read(kReadChunk);
                if (more.isEmpty()) return false;
                tail += more;
            }
            for (size_t i = 0; i < kFirmwareCodeLength; ++i) (*code)[i] = static_cast<uint8_t>(tail[i]);
            return true;
        }
        // Seven bytes stay, one less than the marker: a marker split 3 and 5 across two chunks is
        // still found, while the window stays small.
        window = window.right(marker.size() - 1);
    }
}

FirmwareCodeBlockBytes BuildFirmwareCodeBlock(const FirmwareCode& code, uint8_t a, uint8_t b, uint8_t byte0,
                                              uint8_t byte1) {
    // The sum wraps: a = 200 and b = 100 give s = 44, and a code byte of 250 then becomes 38.
    // Since a and b travel in the block, the masking can be undone.
    const uint8_t s = static_cast<uint8_t>(a + b);
    FirmwareCodeBlockBytes block{};
    block[0] = byte0;
    block[1] = byte1;
    block[2] = a;
    block[3] = b;
    for (size_t i = 0; i < 4; ++i) {
        block[4 + i] = static_cast<uint8_t>(code[i] + s);
        block[8 + i] = static_cast<uint8_t>(code[4 + i] ^ s);
    }
    return block;
}

ClockSeededBytes::ClockSeededBytes() {
    const auto now = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::seed_seq seed{static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32)};
    generator_.seed(seed);
}

uint8_t ClockSeededBytes::Next() { return static_cast<uint8_t>(byte_(generator_)); }
