#include "platform/WireTrace.h"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace wire_trace {

namespace detail {
std::atomic<bool> g_on{false};
}  // namespace detail

namespace {

constexpr size_t kBytesPerLine = 64;

// Records come from the window's thread and from the terminal component's event
// thread; one lock keeps their lines whole.
std::mutex g_mutex;
FILE* g_file = nullptr;
bool g_ownsFile = false;
std::chrono::steady_clock::time_point g_start;

}  // namespace

const char* ChannelName(TraceChannel channel) {
    switch (channel) {
        case TraceChannel::Serial: return "serial";
        case TraceChannel::Tcp: return "tcp";
        case TraceChannel::Comm: return "comm";
        case TraceChannel::Socket: return "socket";
        case TraceChannel::Ncu: return "ncu";
        case TraceChannel::Udp: return "udp";
    }
    return "?";
}

std::string FormatLines(const char* timePrefix, bool sent, TraceChannel channel, const uint8_t* bytes,
                        size_t count, TraceMask mask) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string head = std::string(timePrefix) + (sent ? "TX " : "RX ") + ChannelName(channel) + ' ';
    std::string out;
    out.reserve((count / kBytesPerLine + 1) * head.size() + count * 3);
    for (size_t i = 0; i < count; ++i) {
        if (i % kBytesPerLine == 0) {
            if (i) out += '\n';
            out += head;
        } else {
            out += ' ';
        }
        if (i >= mask.from && i - mask.from < mask.count) {
            out += "**";
        } else {
            out += kHex[bytes[i] >> 4];
            out += kHex[bytes[i] & 0x0F];
        }
    }
    out += '\n';
    return out;
}

bool Start(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    FILE* file = stderr;
    bool owns = false;
    if (path != "-") {
        file = std::fopen(path.c_str(), "we");
        if (!file) {
            if (error) *error = std::strerror(errno);
            return false;
        }
        owns = true;
    }
    if (g_ownsFile && g_file) std::fclose(g_file);
    g_file = file;
    g_ownsFile = owns;
    g_start = std::chrono::steady_clock::now();
    detail::g_on.store(true, std::memory_order_relaxed);
    return true;
}

void Stop() {
    std::lock_guard<std::mutex> lock(g_mutex);
    detail::g_on.store(false, std::memory_order_relaxed);
    if (g_ownsFile && g_file) std::fclose(g_file);
    g_file = nullptr;
    g_ownsFile = false;
}

void detail::Record(bool sent, TraceChannel channel, const uint8_t* bytes, size_t count, TraceMask mask) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_file) return;
    const auto elapsed = std::chrono::steady_clock::now() - g_start;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    char time[32];
    std::snprintf(time, sizeof time, "%lld.%03lld ", ms / 1000, ms % 1000);
    const std::string lines = FormatLines(time, sent, channel, bytes, count, mask);
    std::fwrite(lines.data(), 1, lines.size(), g_file);
    // Flushed at once: the trace is read after a crash or an interruption.
    std::fflush(g_file);
}

}  // namespace wire_trace
