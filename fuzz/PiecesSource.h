#pragma once
// A byte source that hands out fixed pieces, one a receive, as a socket would when
// the bytes came in those pieces; after the last piece the peer has closed. It never
// blocks: a reply wait fed from it ends as soon as its bytes are used up.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/ByteSource.h"

class PiecesSource : public ByteSource {
public:
    // quietBefore: for each piece, whether one receive finds nothing waiting first.
    explicit PiecesSource(std::vector<std::vector<uint8_t>> pieces, std::vector<bool> quietBefore = {})
        : pieces_(std::move(pieces)), quietBefore_(std::move(quietBefore)) {}

    ssize_t Receive(uint8_t* into, size_t capacity) override {
        if (next_ == pieces_.size()) return kClosed;
        if (at_ == 0 && next_ < quietBefore_.size() && quietBefore_[next_] && !quietShown_) {
            quietShown_ = true;
            return kNothingYet;
        }
        const std::vector<uint8_t>& piece = pieces_[next_];
        const size_t n = std::min(capacity, piece.size() - at_);
        std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(at_), n, into);
        at_ += n;
        if (at_ == piece.size()) {
            ++next_;
            at_ = 0;
            quietShown_ = false;
        }
        return static_cast<ssize_t>(n);
    }
    void WaitReadable(int) override {}

private:
    std::vector<std::vector<uint8_t>> pieces_;
    std::vector<bool> quietBefore_;
    size_t next_ = 0, at_ = 0;
    bool quietShown_ = false;
};
