#include "platform/Interruption.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

void OnSignal(int signal) {
    if (g_requested.load()) _exit(130);  // the second signal: at once
    Request(signal);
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

bool Requested() { return g_requested.load(std::memory_order_relaxed); }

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
