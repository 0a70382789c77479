#pragma once
// Cuts one fuzz input into what a harness needs: the bytes under test from the
// front, the choices (which layout, which rule, where to cut) from the back, so that
// a change of a choice leaves the bytes in place and the other way round.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// An invariant of the code under test that does not hold: libFuzzer keeps the input
// as a crash, the replay reports it and fails.
#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (false)

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t Left() const { return size_; }

    // One choice byte from the back; 0 once the input is used up.
    uint8_t Choice() {
        if (size_ == 0) return 0;
        --size_;
        return data_[size_];
    }
    bool Flag() { return Choice() & 1; }
    // A choice in [0, count).
    size_t Below(size_t count) { return count == 0 ? 0 : Choice() % count; }
    uint16_t Choice16() { return static_cast<uint16_t>(Choice() | Choice() << 8); }
    uint32_t Choice32() { return static_cast<uint32_t>(Choice16()) | static_cast<uint32_t>(Choice16()) << 16; }

    // Up to `count` bytes from the front.
    std::vector<uint8_t> Bytes(size_t count) {
        count = std::min(count, size_);
        std::vector<uint8_t> bytes(data_, data_ + count);
        data_ += count;
        size_ -= count;
        return bytes;
    }
    std::vector<uint8_t> Rest() { return Bytes(size_); }

private:
    const uint8_t* data_;
    size_t size_;
};

// Cuts `bytes` into pieces of 1 to maxPiece bytes, the sizes drawn from `seed` (the
// same seed always gives the same cut).
inline std::vector<std::vector<uint8_t>> CutIntoPieces(const std::vector<uint8_t>& bytes, uint32_t seed,
                                                      size_t maxPiece) {
    std::vector<std::vector<uint8_t>> pieces;
    uint32_t state = seed | 1u;
    for (size_t at = 0; at < bytes.size();) {
        // xorshift32: cheap, and any seed gives a different cut.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const size_t n = std::min<size_t>(1 + state % maxPiece, bytes.size() - at);
        pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return pieces;
}
