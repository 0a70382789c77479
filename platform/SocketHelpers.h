#pragma once
// Small helpers over BSD sockets for the device link and the network control unit.
#include <cstdint>
#include <netinet/in.h>

#include "platform/ByteSource.h"
#include "platform/WireTrace.h"

namespace sockets {
// Strict dotted IPv4 ("a.b.c.d", each 0..255); false for anything else.
bool ParseDottedIPv4(const char* text, in_addr* out);
bool SetNonBlocking(int fd, bool on);

enum class ConnectWait { Connected, TimedOut, Refused, Neither };
// Waits until a non-blocking connect completes or fails, at most timeoutMs.
// A refused connect that shows as writable with a pending error counts as Refused;
// error, when given, receives that pending error (the socket keeps it only once).
ConnectWait WaitForConnect(int fd, uint32_t timeoutMs, int* error = nullptr);

// Sends every byte of a non-blocking socket, waiting in poll while its buffer is
// full (never raises SIGPIPE). False when the peer is gone, the wait timed out or a
// stop was asked for. What leaves goes into the wire trace on `channel`, `mask` hidden.
bool SendAll(int fd, TraceChannel channel, const uint8_t* bytes, size_t count, TraceMask mask = {},
             int timeoutMs = 5000);

// Blocks until fd is readable or timeoutMs passed; true when readable (or hung up).
bool WaitReadable(int fd, int timeoutMs);

// recv() that puts what it took into the wire trace on `channel`.
ssize_t Receive(int fd, TraceChannel channel, uint8_t* into, size_t capacity);

// A non-blocking connected socket as a reply wait's byte source.
class SocketByteSource : public ByteSource {
public:
    SocketByteSource(int fd, TraceChannel channel) : fd_(fd), channel_(channel) {}
    ssize_t Receive(uint8_t* into, size_t capacity) override;
    void WaitReadable(int timeoutMs) override;

private:
    int fd_;
    TraceChannel channel_;
};
}  // namespace sockets
