#include "platform/Interruption.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace interruption {

namespace {

std::atomic<bool> g_requested{false};
std::atomic<int> g_signal{0};
// The wake pipe: the handler writes one byte and nobody reads it, so it stays
// readable and every later wait returns at once.
int g_pipe[2] = {-1, -1};

bool MakePipe() {
    if (g_pipe[0] >= 0) return true;
    return ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

// The ports in exclusive mode; -1 marks a free slot. Lock-free, so the signal
// handler may read them whatever the interrupted code was doing.
constexpr int kHeldPorts = 8;
std::atomic<int> g_heldPorts[kHeldPorts] = {-1, -1, -1, -1, -1, -1, -1, -1};
static_assert(std::atomic<int>::is_always_lock_free);

// Only calls that are safe in a signal handler: the port's unsent output is dropped
// (so the close does not sit in the driver's closing wait), its exclusive mode is
// given back, and it is closed.
void ReleaseHeldPorts() {
    for (std::atomic<int>& slot : g_heldPorts) {
        const int fd = slot.exchange(-1);
        if (fd < 0) continue;
        ::tcflush(fd, TCOFLUSH);
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
}

void OnSignal(int signal) {
    // Two signals may arrive together on two threads: exactly one of them is the
    // first, so the test and the mark are one step. The first names the stop.
    int none = 0;
    g_signal.compare_exchange_strong(none, signal);
    if (g_requested.exchange(true)) {
        // The second signal: at once, leaving no port locked to others.
        ReleaseHeldPorts();
        _exit(130);
    }
    Request(g_signal.load());
}

}  // namespace

void InstallSignalHandlers() {
    MakePipe();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking call returns with EINTR
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
}

void Request(int signal) {
    const int saved = errno;
    g_signal.store(signal);
    g_requested.store(true);
    if (g_pipe[0] < 0) MakePipe();  // from code only: a handler installs the pipe first
    if (g_pipe[1] >= 0) {
        const char wake = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &wake, 1);
    }
    errno = saved;
}

void HoldExclusivePort(int fd) {
    if (fd < 0) return;
    for (std::atomic<int>& slot : g_heldPorts) {
        int free = -1;
        if (slot.compare_exchange_strong(free, fd)) return;
    }
}

void ReleaseExclusivePort(int fd) {
    if (fd < 0) return;
    for (std::atomic<int>& slot : g_heldPorts) {
        int held = fd;
        if (slot.compare_exchange_strong(held, -1)) return;
    }
}

bool Requested() { return g_requested.load(std::memory_order_relaxed); }

void Clear() {
    g_requested.store(false);
    g_signal.store(0);
    if (g_pipe[0] < 0) return;
    char drained[16];
    while (::read(g_pipe[0], drained, sizeof drained) > 0) {
    }
}

int Signal() { return g_signal.load(); }

int WakeFd() { return g_pipe[0]; }

int Poll(pollfd& pfd, int timeoutMs) {
    pfd.revents = 0;
    if (Requested()) return 0;
    pollfd fds[2] = {pfd, {g_pipe[0], POLLIN, 0}};
    int r;
    do {
        r = ::poll(fds, 2, timeoutMs);
    } while (r < 0 && errno == EINTR && !Requested());
    if (Requested()) return 0;
    pfd.revents = fds[0].revents;
    return r;
}

}  // namespace interruption
