/*
 * Waits and transfers on sockets whose descriptors remain the caller's; nothing here closes them.
 * Waits go through interruption::Poll, and bytes sent or received are reported to the wire trace.
 * SocketByteSource puts the free Receive and WaitReadable behind the ByteSource interface.
 */
#include "platform/SocketHelpers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/Interruption.h"
#include "platform/Ticks.h"
#include "platform/TimeoutLeft.h"

namespace sockets {

bool ParseDottedIPv4(const char* text, in_addr* out) {
    return text && inet_pton(AF_INET, text, out) == 1;
}

bool SetNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

ConnectWait WaitForConnect(int fd, uint32_t timeoutMs, int* error) {
    const uint32_t start = MillisecondTicks();
    pollfd pfd{fd, POLLOUT, 0};
    int r;
    for (;;) {
        // The time left is worked out anew each round, so a signal does not restart the time-out:
        // interrupted after 1000 of 3000 ms, the next poll gets about 2000.
        r = interruption::Poll(pfd, PollTimeoutMs(TimeoutLeftMs(start, timeoutMs)));
        if (r < 0 && errno == EINTR) continue;
        break;
    }
    // A poll that fails outright also ends here, and *error stays unwritten.
    if (r <= 0) return ConnectWait::TimedOut;
    int soError = 0;
    socklen_t len = sizeof soError;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
    if (error) *error = soError;
    // Tested before POLLOUT, because a failed connect makes the socket writable too.
    if ((pfd.revents & (POLLERR | POLLHUP)) || soError != 0) return ConnectWait::Refused;
    if (pfd.revents & POLLOUT) return ConnectWait::Connected;
    return ConnectWait::Neither;
}

bool SendAll(int fd, TraceChannel channel, const uint8_t* bytes, size_t count, TraceMask mask, int timeoutMs) {
    // The trace sees each write as a part of the whole send, with the mask it has.
    const uint8_t* const whole = bytes;
    const size_t total = count;
    size_t offset = 0;
    while (count > 0) {
        // False can come after part of the bytes has left; the caller is not told how many.
        if (interruption::Requested()) return false;
        ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (n > 0) {
            wire_trace::SentPart(channel, whole, total, offset, static_cast<size_t>(n), mask);
            offset += static_cast<size_t>(n);
            bytes += n;
            count -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        pollfd pfd{fd, POLLOUT, 0};
        // timeoutMs limits each wait for buffer space, not the whole send, which can last longer
        // while the peer keeps draining.
        if (interruption::Poll(pfd, timeoutMs) <= 0 || (pfd.revents & (POLLERR | POLLNVAL))) return false;
    }
    return true;
}

bool WaitReadable(int fd, int timeoutMs) {
    pollfd pfd{fd, POLLIN, 0};
    int r;
    do {
        // poll takes a negative time-out as endless, so it becomes 0 here.
        r = interruption::Poll(pfd, timeoutMs < 0 ? 0 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

ssize_t Receive(int fd, TraceChannel channel, uint8_t* into, size_t capacity) {
    const ssize_t n = ::recv(fd, into, capacity, 0);
    if (n > 0) wire_trace::Received(channel, into, static_cast<size_t>(n));
    return n;
}

ssize_t SocketByteSource::Receive(uint8_t* into, size_t capacity) {
    for (;;) {
        // Qualified, since the bare name would find this member instead.
        const ssize_t n = sockets::Receive(fd_, channel_, into, capacity);
        // 0 passes through unchanged: the peer closed its sending side.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kNothingYet : kFailed;
    }
}

void SocketByteSource::WaitReadable(int timeoutMs) { sockets::WaitReadable(fd_, timeoutMs); }

}  // namespace sockets
