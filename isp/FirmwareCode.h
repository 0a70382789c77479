#pragma once
// The firmware code that images of the families 23, 30, 31 and 38 carry: the eight
// bytes K0..K7 behind the marker "H+m@>1<:". The loader-based update hands the
// device a 12-byte block built from it, masked with random bytes so that no two
// updates send the same block:
//   0, 1   random bytes
//   2, 3   random bytes a and b
//   4-7    K0..K3 each plus s (mod 256), s = a + b (mod 256)
//   8-11   K4..K7 each exclusive-or s
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>

class QIODevice;

inline constexpr char kFirmwareCodeMarker[] = "H+m@>1<:";
inline constexpr size_t kFirmwareCodeMarkerLength = 8;
inline constexpr size_t kFirmwareCodeLength = 8;
inline constexpr size_t kFirmwareCodeBlockSize = 12;

using FirmwareCode = std::array<uint8_t, kFirmwareCodeLength>;
using FirmwareCodeBlockBytes = std::array<uint8_t, kFirmwareCodeBlockSize>;

// Searches `file` (open for reading) from where it stands for the first marker and
// reads the code behind it. False when there is no whole marker, or fewer than eight
// code bytes follow it. Reads in chunks; the file may be of any size.
bool FindFirmwareCode(QIODevice& file, FirmwareCode* code);

// The block for the random bytes a, b and bytes 0 and 1.
FirmwareCodeBlockBytes BuildFirmwareCodeBlock(const FirmwareCode& code, uint8_t a, uint8_t b, uint8_t byte0,
                                              uint8_t byte1);

// The masked block of the code in `file`: the code as FindFirmwareCode finds it,
// masked with four bytes of `random` (a, b, byte 0, byte 1, in this order). False,
// block untouched, when the file carries no code.
template <typename RandomBytes>
bool ReadFirmwareCodeBlock(QIODevice& file, RandomBytes& random, FirmwareCodeBlockBytes* block) {
    FirmwareCode code{};
    if (!FindFirmwareCode(file, &code)) return false;
    const uint8_t a = random.Next();
    const uint8_t b = random.Next();
    const uint8_t byte0 = random.Next();
    const uint8_t byte1 = random.Next();
    *block = BuildFirmwareCodeBlock(code, a, b, byte0, byte1);
    return true;
}

// Random bytes 0..255 from a generator seeded with the current time (to the
// nanosecond, so two blocks built in quick succession still differ).
class ClockSeededBytes {
public:
    ClockSeededBytes();
    uint8_t Next();
private:
    std::mt19937 generator_;
    std::uniform_int_distribution<int> byte_{0, 255};
};
