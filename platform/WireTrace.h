#pragma once
// The wire trace: every byte the tool writes to or reads from a device, one line per
// write or read, for a technician to send to support when a device misbehaves.
//
//   <seconds since the trace began, 3 decimals> <TX|RX> <channel> <hex bytes>
//
// Off (the usual case) a record costs one relaxed atomic load. Secrets the tool sends
// (the unit's access code, the update's confirmation code) are written as "**".
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

enum class TraceChannel : uint8_t {
    Serial,  // the link's serial port
    Tcp,     // the link's socket
    Comm,    // the terminal's serial component
    Socket,  // the loader's client socket
    Ncu,     // the network control unit's connection
    Udp,     // the network update's datagrams
};

// Bytes [from, from + count) of a record are shown masked.
struct TraceMask {
    size_t from = 0;
    size_t count = 0;
};

namespace wire_trace {

namespace detail {
extern std::atomic<bool> g_on;
void Record(bool sent, TraceChannel channel, const uint8_t* bytes, size_t count, TraceMask mask);
}  // namespace detail

// Starts tracing into `path` ("-": standard error), truncating it. False, with the
// OS error text in *error, when the file cannot be opened.
bool Start(const std::string& path, std::string* error);
// Ends the trace and closes its file.
void Stop();

inline bool On() { return detail::g_on.load(std::memory_order_relaxed); }

inline void Sent(TraceChannel channel, const void* bytes, size_t count, TraceMask mask = {}) {
    if (On() && count > 0) detail::Record(true, channel, static_cast<const uint8_t*>(bytes), count, mask);
}
inline void Received(TraceChannel channel, const void* bytes, size_t count) {
    if (On() && count > 0) detail::Record(false, channel, static_cast<const uint8_t*>(bytes), count, {});
}

// One record as its trace lines (without the time), for tests and the writer:
// "TX serial 02 41 ...", split after every 64 bytes.
std::string FormatLines(const char* timePrefix, bool sent, TraceChannel channel, const uint8_t* bytes,
                        size_t count, TraceMask mask);
const char* ChannelName(TraceChannel channel);

}  // namespace wire_trace
