#include "platform/WireTrace.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TraceSecrets.h"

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
TraceSecrets g_secrets;

// Opens the trace file for writing, emptied and readable by its owner only: the
// trace shows every byte a device took, and an earlier file may have been made
// with wider permissions. A pipe or a terminal is taken as it is.
FILE* OpenPrivate(const std::string& path, std::string* error) {
    auto failed = [error](const char* what) {
        if (error) *error = std::string(what) + std::strerror(errno);
        return nullptr;
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR);
    if (fd < 0) return failed("");
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Made private before it is emptied, so a file that cannot be stays as it was.
        if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
            return failed("cannot make it private to its owner: ");
        }
        if (::ftruncate(fd, 0) != 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
            return failed("");
        }
    }
    FILE* file = ::fdopen(fd, "w");
    if (!file) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return failed("");
    }
    return file;
}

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
                        size_t count, const std::vector<bool>& masked) {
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
        if (i < masked.size() && masked[i]) {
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
        file = OpenPrivate(path, error);
        if (!file) return false;
        owns = true;
    }
    if (g_ownsFile && g_file) std::fclose(g_file);
    // A new trace starts with no secrets: it hides what it is itself asked to.
    g_secrets.Forget();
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
    g_secrets.Forget();
}

void detail::Record(bool sent, TraceChannel channel, const uint8_t* send, size_t total, size_t offset,
                    size_t count, TraceMask mask) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_file) return;
    const uint8_t* bytes = send + offset;
    std::vector<bool> masked(count, false);
    mask.from = std::min(mask.from, total);
    mask.count = std::min(mask.count, total - mask.from);
    if (mask.count > 0) {
        g_secrets.Remember(send + mask.from, mask.count);
        // The mask's part that falls into this write.
        const size_t from = std::max(mask.from, offset);
        const size_t to = std::min(mask.from + mask.count, offset + count);
        for (size_t i = from; i < to; ++i) masked[i - offset] = true;
    }
    g_secrets.MarkEchoes(sent, channel, bytes, count, masked);
    const auto elapsed = std::chrono::steady_clock::now() - g_start;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    char time[32];
    std::snprintf(time, sizeof time, "%lld.%03lld ", ms / 1000, ms % 1000);
    const std::string lines = FormatLines(time, sent, channel, bytes, count, masked);
    std::fwrite(lines.data(), 1, lines.size(), g_file);
    // Flushed at once: the trace is read after a crash or an interruption.
    std::fflush(g_file);
}

}  // namespace wire_trace
