// One request to a network control unit and the wait for its reply.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "ncu/NCU_Class.h"
#include "ncu/NcuWaiting.h"
#include "platform/Interruption.h"
#include "platform/SocketHelpers.h"
#include "platform/Ticks.h"
#include "platform/TimeoutLeft.h"

using namespace ncu_transfer;

int NCU_Class::Transfer(int sock, int requestCode, uint32_t dataLength, const uint8_t* data,
                        uint8_t* reply, uint32_t replyCapacity, uint32_t timeoutSeconds,
                        int32_t* errorNumber) {
    if (requestCode == NcuLongWrite || requestCode == NcuChunkedWrite)
        return ChunkedWrite(sock, dataLength, data, timeoutSeconds, errorNumber);

    int r = Drain(sock);
    if (r != 0) return r;
    const uint8_t seq = sequence++;
    r = SendRequest(sock, requestCode, dataLength, data, seq);
    if (r != 0) return r;
    const int length = NcuWaitReply(sock, seq, timeoutSeconds, errorNumber);
    if (length < 0) return length;

    // The caller's buffer may be smaller than what the unit sent: copy what fits.
    replyLength = static_cast<uint32_t>(length);
    const uint32_t copied = std::min(replyLength, reply ? replyCapacity : 0u);
    if (copied) std::memcpy(reply, buffer + kNcuHeaderSize, copied);
    return static_cast<int>(copied);
}

// Throws away whatever the unit sent since the last exchange (a late reply to a
// request that already timed out), so it cannot be taken for the next reply.
int NCU_Class::Drain(int sock) {
    for (;;) {
        pollfd pfd{sock, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, 0);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ReadinessFailed;
        }
        if (ready == 0 || !(pfd.revents & (POLLIN | POLLHUP | POLLERR))) return 0;
        const ssize_t n = sockets::Receive(sock, TraceChannel::Ncu, buffer, kNcuReceiveLimit);
        if (n == 0) return Closed;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return ReceiveError;
        }
    }
}

int NCU_Class::SendRequest(int sock, int requestCode, uint32_t dataLength, const uint8_t* data,
                           uint8_t seq) {
    // The message is built in the buffer; more data than it holds cannot be sent.
    if (dataLength > kNcuBufferSize - kNcuHeaderSize || (dataLength && !data)) return SendFailed;
    BuildNcuHeader(buffer, dataLength, seq, static_cast<uint16_t>(requestCode), 0);
    if (dataLength) std::memcpy(buffer + kNcuHeaderSize, data, dataLength);
    return NcuSendAll(sock, buffer, kNcuHeaderSize + dataLength) == 0 ? 0 : SendFailed;
}

int NCU_Class::NcuWaitReply(int sock, uint8_t seq, uint32_t timeoutSeconds, int32_t* errorNumber) {
    sockets::SocketByteSource source(sock, TraceChannel::Ncu);
    return NcuWaitReply(source, seq, timeoutSeconds, errorNumber);
}

int NCU_Class::NcuWaitReply(ByteSource& source, uint8_t seq, uint32_t timeoutSeconds, int32_t* errorNumber) {
    const uint32_t timeoutMs = NcuSecondsToMs(timeoutSeconds);
    NcuParseState state;
    uint32_t lastActivity = MillisecondTicks();
    int parsed = NcuParseNeedHeader;
    for (;;) {
        if (parsed == NcuParseComplete) {
            if (state.sequence != seq) {
                // The late reply to an earlier request, whatever it says (a late "no
                // answer" from the device included): it is no answer to this one. The
                // bytes that came with it may already hold the awaited reply.
                parsed = NextNcuMessage(buffer, &state);
                if (parsed < 0) return BadReply;
                continue;
            }
            if (state.status == 0) {
                if (errorNumber) *errorNumber = 0;
                return static_cast<int>(state.dataLength);
            }
            if (state.status == 1) {
                // Error number: first data byte + 256 x second; bytes the unit left
                // out count as 0.
                const uint8_t* d = buffer + kNcuHeaderSize;
                const int32_t low = state.dataLength > 0 ? d[0] : 0;
                const int32_t high = state.dataLength > 1 ? d[1] : 0;
                if (errorNumber) *errorNumber = low + 256 * high;
                return DeviceError;
            }
            return -7 - static_cast<int>(state.status);
        }

        // A reply announcing more than the buffer holds can never be taken whole.
        if (state.received >= kNcuReceiveLimit) return BadReply;
        const ssize_t n = source.Receive(buffer + state.received, kNcuReceiveLimit - state.received);
        if (n == ByteSource::kClosed) return Closed;
        if (n == ByteSource::kNothingYet) {
            const int64_t left = TimeoutLeftMs(lastActivity, timeoutMs);
            if (left < 0 || interruption::Requested()) return Timeout;
            // The window stays live while the unit works on the request.
            LiveWaitReadable(source, left + 1, idle);
            continue;
        }
        if (n < 0) return ReceiveError;
        parsed = ParseNcuReply(buffer, &state, static_cast<uint32_t>(n));
        if (parsed < 0) return BadReply;
        lastActivity = MillisecondTicks();
    }
}
