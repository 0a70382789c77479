#pragma once
// The wire trace: every byte the tool writes to or reads from a device, one line per
// write or read, for a technician to send to support when a device misbehaves.
//
//   <seconds since the trace began, 3 decimals> <TX|RX> <channel> <hex bytes>
//
// Off (the usual case) a record costs one relaxed atomic load. Secrets the tool sends
// (the unit's access code, the update's confirmation code) are written as "**", and so
// is every later echo of them, whoever sends it (see platform/TraceSecrets.h). The file
// is readable by its owner only.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class TraceChannel : uint8_t {
    Serial,  // the link's serial port
    Tcp,     // the link's socket
    Comm,    // the boot loader's serial component
    Socket,  // the loader's client socket
    Ncu,     // the network control unit's connection
    Udp,     // the network update's datagrams
};
inline constexpr size_t kTraceChannelCount = 6;

// Bytes [from, from + count) of a send are secret: shown masked.
struct TraceMask {
    size_t from = 0;
    size_t count = 0;
};

namespace wire_trace {

namespace detail {
extern std::atomic<bool> g_on;
// Records bytes [offset, offset + count) of the `total` bytes at `send` (`mask`
// counts from `send`).
void Record(bool sent, TraceChannel channel, const uint8_t* send, size_t total, size_t offset, size_t count,
            TraceMask mask);
}  // namespace detail

// Starts tracing into `path` ("-": standard error), truncating it and making it
// readable by its owner only. False, with the OS error text in *error, when the file
// cannot be opened or kept private.
bool Start(const std::string& path, std::string* error);
// Ends the trace, closes its file and forgets the secrets it has seen.
void Stop();

inline bool On() { return detail::g_on.load(std::memory_order_relaxed); }

inline void Sent(TraceChannel channel, const void* bytes, size_t count, TraceMask mask = {}) {
    if (On() && count > 0) detail::Record(true, channel, static_cast<const uint8_t*>(bytes), count, 0, count, mask);
}
// One write of a send that took several: bytes [offset, offset + count) of the
// `total` bytes at `send`, whose `mask` counts from the send's first byte, so a
// secret cut by a write is still known whole.
inline void SentPart(TraceChannel channel, const void* send, size_t total, size_t offset, size_t count,
                     TraceMask mask) {
    if (On() && count > 0)
        detail::Record(true, channel, static_cast<const uint8_t*>(send), total, offset, count, mask);
}
inline void Received(TraceChannel channel, const void* bytes, size_t count) {
    if (On() && count > 0) detail::Record(false, channel, static_cast<const uint8_t*>(bytes), count, 0, count, {});
}

// One record as its trace lines (without the time), for tests and the writer:
// "TX serial 02 41 ...", split after every 64 bytes; a byte whose flag in `masked`
// is set is "**" (an empty `masked` shows every byte).
std::string FormatLines(const char* timePrefix, bool sent, TraceChannel channel, const uint8_t* bytes,
                        size_t count, const std::vector<bool>& masked);
const char* ChannelName(TraceChannel channel);

}  // namespace wire_trace
