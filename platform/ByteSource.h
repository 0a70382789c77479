#pragma once
// Where a reply wait takes its bytes from. In the program it is a connected
// socket; a test or a fuzz harness feeds its own pieces, so that how the parsing
// fares with every possible cut of the same bytes can be checked without a network.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

class ByteSource {
public:
    // Receive results besides a byte count.
    static constexpr ssize_t kClosed = 0;        // the peer closed the connection
    static constexpr ssize_t kNothingYet = -1;   // nothing waiting now
    static constexpr ssize_t kFailed = -2;       // a receive error

    virtual ~ByteSource() = default;
    // Takes up to `capacity` bytes that are waiting, without blocking.
    virtual ssize_t Receive(uint8_t* into, size_t capacity) = 0;
    // Blocks until bytes may be waiting, or at most timeoutMs.
    virtual void WaitReadable(int timeoutMs) = 0;
};
