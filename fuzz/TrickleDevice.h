#pragma once
// A read-only file that hands out its bytes in pieces of the sizes a harness chose,
// as a slow disk or a pipe may: readers that read in chunks must give the same
// result however the pieces fall.
#include <QIODevice>
#include <algorithm>
#include <cstdint>
#include <vector>

class TrickleDevice : public QIODevice {
public:
    TrickleDevice(std::vector<uint8_t> bytes, std::vector<size_t> pieceSizes)
        : bytes_(std::move(bytes)), sizes_(std::move(pieceSizes)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* into, qint64 maxSize) override {
        if (at_ == bytes_.size() || maxSize <= 0) return 0;
        size_t n = sizes_.empty() ? bytes_.size() : std::max<size_t>(1, sizes_[next_++ % sizes_.size()]);
        n = std::min({n, bytes_.size() - at_, static_cast<size_t>(maxSize)});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, into);
        at_ += n;
        return static_cast<qint64>(n);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::vector<uint8_t> bytes_;
    std::vector<size_t> sizes_;
    size_t at_ = 0, next_ = 0;
};

// Piece sizes of 1 to 255 bytes drawn from a few choice bytes.
inline std::vector<size_t> PieceSizesFrom(const std::vector<uint8_t>& choices) {
    std::vector<size_t> sizes;
    for (uint8_t c : choices) sizes.push_back(c == 0 ? 1 : c);
    return sizes;
}
