#include "isp/LoaderTcpLine.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/SocketHelpers.h"
#include "platform/TimeoutLeft.h"

namespace {
// The reply buffer of the TCP answer; more bytes are counted, not kept.
constexpr size_t kTcpReplyBuffer = 1026;
// The codes the socket component reports its errors under: 1000 plus its kind.
constexpr int kSocketErrorBase = 1000;
enum SocketErrorKind { kUnknown = -1, kRefused = 0, kHostNotFound = 2, kTimedOut = 5, kNetwork = 7 };

SocketErrorKind KindOf(int error) {
    switch (error) {
    case ECONNREFUSED: return kRefused;
    case ETIMEDOUT: return kTimedOut;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN: return kNetwork;
    case EADDRNOTAVAIL: return kHostNotFound;
    default: return kUnknown;
    }
}
}  // namespace

QString LoaderSocketErrorReport(int error) {
    return QString("Socket error: %1 (%2)").arg(QString::fromLocal8Bit(std::strerror(error))).arg(kSocketErrorBase + KindOf(error));
}

LoaderConnect LoaderTcpLine::Connect(int waitMs) {
    Close();
    lost_ = LoaderReceipt::Line::Open;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    if (!sockets::ParseDottedIPv4(address_.toLatin1().constData(), &to.sin_addr))
        return {true, LoaderSocketErrorReport(EADDRNOTAVAIL)};
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return {true, LoaderSocketErrorReport(errno)};
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return {};
    if (errno != EINPROGRESS) {
        const int error = errno;
        Close();
        return {true, LoaderSocketErrorReport(error)};
    }
    int error = 0;
    switch (sockets::WaitForConnect(fd_, static_cast<uint32_t>(waitMs < 0 ? 0 : waitMs), &error)) {
    case sockets::ConnectWait::Connected:
        return {};
    case sockets::ConnectWait::Refused:
        Close();
        return {true, LoaderSocketErrorReport(error ? error : ECONNREFUSED)};
    default:
        // Not there yet: the run goes on and the device may still accept; what is
        // sent before it has is lost, as on a line without a device.
        return {};
    }
}

void LoaderTcpLine::Write(const uint8_t* frame, size_t length) {
    // What came since the last answer is no answer to this frame.
    LoaderReceipt old;
    Receive(&old);
    if (fd_ < 0 || lost_ != LoaderReceipt::Line::Open) return;
    if (!sockets::SendAll(fd_, TraceChannel::Socket, frame, length)) {
        int error = 0;
        socklen_t len = sizeof error;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
        // Still connecting, or a stop: nothing went out, nothing more to say.
        if (error == 0 || error == EINPROGRESS) return;
        lost_ = error == EPIPE || error == ECONNRESET ? LoaderReceipt::Line::Dropped : LoaderReceipt::Line::Failed;
        lostReport_ = LoaderSocketErrorReport(error);
    }
}

bool LoaderTcpLine::Receive(LoaderReceipt* into) {
    if (fd_ < 0 || lost_ != LoaderReceipt::Line::Open) return false;
    for (;;) {
        uint8_t chunk[1024];
        const ssize_t n = sockets::Receive(fd_, TraceChannel::Socket, chunk, sizeof chunk);
        if (n > 0) {
            for (ssize_t i = 0; i < n && into->bytes.size() < kTcpReplyBuffer; ++i) into->bytes.push_back(chunk[i]);
            into->count += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            lost_ = LoaderReceipt::Line::Dropped;
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN) return true;
        // The peer resetting the connection is its going, as a close is.
        lost_ = errno == ECONNRESET || errno == EPIPE ? LoaderReceipt::Line::Dropped : LoaderReceipt::Line::Failed;
        lostReport_ = LoaderSocketErrorReport(errno);
        return false;
    }
}

LoaderReceipt LoaderTcpLine::Await(int waitMs, int settleMs) {
    LoaderReceipt receipt;
    const uint32_t start = MillisecondTicks();
    uint32_t lastPiece = 0;
    for (;;) {
        int left = PollTimeoutMs(TimeoutLeftMs(start, static_cast<uint32_t>(waitMs)));
        // Once an answer has begun, it is taken a moment after its last piece.
        if (receipt.count > 0) left = std::min(left, PollTimeoutMs(TimeoutLeftMs(lastPiece, static_cast<uint32_t>(settleMs))));
        bool stopped = false;
        const bool readable = WaitForLoaderLine(lost_ == LoaderReceipt::Line::Open ? fd_ : -1, left, stop_, &stopped);
        if (stopped) {
            receipt.line = LoaderReceipt::Line::Stopped;
            return receipt;
        }
        if (lost_ != LoaderReceipt::Line::Open) {
            receipt.line = lost_;
            receipt.report = lostReport_;
            return receipt;
        }
        if (!readable) {
            if (left == 0) return receipt;
            continue;
        }
        const size_t before = receipt.count;
        if (!Receive(&receipt)) {
            // What came is no answer now: the connection went.
            receipt.count = 0;
            receipt.bytes.clear();
            receipt.line = lost_;
            receipt.report = lostReport_;
            return receipt;
        }
        if (receipt.count > before) lastPiece = MillisecondTicks();
    }
}

void LoaderTcpLine::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}
