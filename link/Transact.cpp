// The framed exchange: build the request, send it, read and check the reply.
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include "link/COM_Class.h"
#include "link/Frames.h"
#include "link/ReplyParser.h"
#include "link/ResultCodes.h"
#include "platform/Interruption.h"
#include "platform/SocketHelpers.h"
#include "platform/Ticks.h"
#include "platform/TimeoutLeft.h"

namespace {
// The serial reader takes at most this many bytes a pass; a bigger backlog means
// it fell behind the line and the reply can no longer be trusted.
constexpr int kSerialChunk = 64;
// While a WideFrame reply is awaited over TCP the window stays live; it is
// serviced at least this often.
constexpr int kMessageSliceMs = 10;

// How long to block before looking again, or -1 once the silence since
// `lastActivity` is longer than `timeoutMs` (the reader then gives up). The wait
// runs one past the time-out, so the next look finds it over.
int MsLeft(uint32_t lastActivity, uint32_t timeoutMs) {
    const int64_t left = TimeoutLeftMs(lastActivity, timeoutMs);
    return left < 0 ? -1 : PollTimeoutMs(left + 1);
}
}  // namespace

int COM_Class::TransactNarrow(uint32_t address, uint8_t cmd, uint8_t sub, uint32_t dataLength,
                              const uint8_t* data, uint32_t timeoutMs) {
    return Transact(false, address, cmd, sub, dataLength, data, timeoutMs, nullptr);
}

int COM_Class::TransactWide(uint32_t address, uint8_t cmd, uint8_t sub, uint32_t dataLength,
                            const uint8_t* data, uint32_t timeoutMs, int32_t* deviceErrorNumber) {
    return Transact(true, address, cmd, sub, dataLength, data, timeoutMs, deviceErrorNumber);
}

int COM_Class::Transact(bool wide, uint32_t address, uint8_t cmd, uint8_t sub, uint32_t dataLength,
                        const uint8_t* data, uint32_t timeoutMs, int32_t* deviceErrorNumber) {
    expectedAddress = 0;
    replyStatus = 0;
    command = 0;
    subCommand = 0;
    packetNumber = 0;

    // Every frame carries packet number 1, and the device answers with the same.
    ++packetNumber;
    expectedAddress = address;
    command = cmd;
    subCommand = sub;
    txLength = wide ? BuildWideFrame(txFrame, packetNumber, address, cmd, sub, data, dataLength)
                    : BuildNarrowFrame(txFrame, packetNumber, address, cmd, sub, data, dataLength);
    // More data than the frame buffer holds is refused rather than overrunning it.
    if (txLength == 0) return rc::BadMode;

    int r;
    if (linkMode == LinkSerial) {
        r = FlushSerialInput();
        if (r != rc::OK) return r;
        if (!serialHandle.WriteAll(txFrame, txLength)) return rc::PortFailure;
        r = wide ? ReadReplyWideSerial(timeoutMs) : ReadReplyNarrowSerial(timeoutMs);
    } else if (linkMode == LinkTcp) {
        r = FlushSocketInput();
        if (r != rc::OK) return r;
        // A lost peer shows in the reader; a refused send after a stop ends the exchange here.
        if (!sockets::SendAll(socket.Get(), TraceChannel::Tcp, txFrame, txLength) && interruption::Requested())
            return rc::ReplyTimeout;
        if (wide && idle) idle();
        r = wide ? ReadReplyWideTcp(timeoutMs) : ReadReplyNarrowTcp(timeoutMs);
    } else {
        return rc::BadMode;
    }
    if (r < 0) return r;

    replyStatus &= 0x7F;
    switch (replyStatus) {
    case 0: return r;
    case 1:
        if (wide && deviceErrorNumber) *deviceErrorNumber = replyData[0] + 100 * replyData[1];
        return rc::DeviceError;
    case 2: case 3: case 4: return -19 - static_cast<int>(replyStatus);
    default: return rc::DeviceUnknownStatus;
    }
}

int COM_Class::ReadReplyNarrowSerial(uint32_t timeoutMs) { return ReadReply(false, false, timeoutMs); }
int COM_Class::ReadReplyNarrowTcp(uint32_t timeoutMs) { return ReadReply(false, true, timeoutMs); }
int COM_Class::ReadReplyWideSerial(uint32_t timeoutMs) { return ReadReply(true, false, timeoutMs); }
int COM_Class::ReadReplyWideTcp(uint32_t timeoutMs) { return ReadReply(true, true, timeoutMs); }

int COM_Class::ReadReply(bool wide, bool tcp, uint32_t timeoutMs) {
    ReplyParser parser(wide, expectedAddress, command, packetNumber, replyData, &replyStatus);
    uint32_t lastActivity = MillisecondTicks();
    uint8_t chunk[kSerialChunk];

    // Feeds a received chunk; returns true when the exchange ended (result in *out).
    auto feed = [&](const uint8_t* bytes, size_t n, int* out) {
        for (size_t i = 0; i < n; ++i) {
            switch (parser.Feed(bytes[i])) {
            case ReplyParser::Step::Failed:
                *out = parser.result();
                return true;
            case ReplyParser::Step::Complete:
                replyLength = parser.length();
                *out = parser.result();
                return true;  // bytes behind a complete reply are dropped
            case ReplyParser::Step::NeedMore:
                if (parser.started()) lastActivity = MillisecondTicks();
                break;
            }
        }
        return false;
    };

    for (;;) {
        int result = 0;
        if (!tcp) {
            if (!serialOpen) return rc::SerialReadError;
            const int waiting = serialHandle.BytesWaiting();
            if (waiting < 0) return rc::SerialReadError;
            if (waiting > kSerialChunk) return rc::SerialBacklog;
            if (waiting > 0) {
                const ssize_t n = serialHandle.Read(chunk, static_cast<size_t>(waiting));
                if (n > 0) {
                    // On a serial line every byte, noise included, is activity.
                    lastActivity = MillisecondTicks();
                    if (feed(chunk, static_cast<size_t>(n), &result)) return result;
                }
            }
            const int left = MsLeft(lastActivity, timeoutMs);
            if (left < 0) return rc::ReplyTimeout;
            if (waiting == 0) {
                pollfd pfd{serialHandle.fd(), POLLIN, 0};
                const int pr = interruption::Poll(pfd, left);
                // A hung-up line (the far end of a pseudo-terminal closed) reads as
                // silence until the time-out, as a real line with no device would.
                if (pr > 0 && (pfd.revents & (POLLHUP | POLLERR)) && serialHandle.BytesWaiting() == 0) {
                    pollfd none{-1, 0, 0};
                    interruption::Poll(none, left);
                }
                if (interruption::Requested()) return rc::ReplyTimeout;
            }
            continue;
        }

        if (wide && idle) idle();
        if (interruption::Requested()) return rc::ReplyTimeout;
        const ssize_t n = sockets::Receive(socket.Get(), TraceChannel::Tcp, chunk, sizeof chunk);
        if (n == 0) return rc::PeerClosed;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return rc::SocketError;
            // Nothing waiting: only now is the silence measured.
            const int left = MsLeft(lastActivity, timeoutMs);
            if (left < 0) return rc::ReplyTimeout;
            if (wide) {
                // The window processes its messages while a WideFrame reply is awaited.
                sockets::WaitReadable(socket.Get(), left < kMessageSliceMs ? left : kMessageSliceMs);
                if (idle) idle();
            } else {
                sockets::WaitReadable(socket.Get(), left);
            }
            continue;
        }
        if (feed(chunk, static_cast<size_t>(n), &result)) return result;
    }
}
