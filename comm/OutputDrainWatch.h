#pragma once
// Paces the looks at an output queue that should run empty. Nothing reports an empty
// output queue, so a waiter looks again when the bytes still queued should have left
// the line. Output that the other side holds (an XOFF, a peer that stopped taking
// bytes) does not move, and looking every millisecond would only burn the processor:
// a queue that has not moved since the last look is looked at every kHeldLookMs.
#include <cstdint>

class OutputDrainWatch {
public:
    // At most about ten looks a second while the output is held.
    static constexpr int kHeldLookMs = 100;
    // The longest wait for a queue that moves.
    static constexpr int kLongestLookMs = 1000;

    // A new write: its bytes take byteTimeUs each on the line.
    void Restart(unsigned byteTimeUs);
    // Milliseconds until the next look, given the bytes still queued (above 0) at
    // this look.
    int NextLookMs(int queued);

private:
    unsigned byteTimeUs_ = 1000;
    int lastQueued_ = -1;  // none yet since the write
};
