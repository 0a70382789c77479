// Opening and closing the connection to a network control unit.
#include "ncu/NCU_Class.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <utility>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ncu/NcuWaiting.h"
#include "platform/Interruption.h"
#include "platform/SocketHelpers.h"
#include "platform/Ticks.h"
#include "platform/TimeoutLeft.h"

namespace {
// The login's answer is a bare header (or a header with an error number); a
// reply that does not fit here is not an answer to a login.
constexpr size_t kLoginReplyBuffer = 32;
// After closing, the unit needs this long before it takes the next connection.
constexpr uint32_t kAfterCloseMs = 500;
}  // namespace

int NcuSendAll(int socket, const uint8_t* bytes, size_t length, TraceMask secret) {
    return sockets::SendAll(socket, TraceChannel::Ncu, bytes, length, secret) ? 0 : -1;
}

NCU_Class::NCU_Class() = default;  // BSD sockets need no library start

NCU_Class::~NCU_Class() { CloseOwnSocket(); }

void NCU_Class::CloseOwnSocket() {
    socket.Reset();
    connected = 0;
}

int NCU_Class::Connect(int* socketOut, const char* ipAddress, const char* accessCode,
                       uint32_t timeoutSeconds) {
    using namespace ncu_connect;
    if (socketOut) *socketOut = -1;
    // Each operation opens its own connection; one left open by an earlier
    // operation would otherwise be lost with its descriptor.
    CloseOwnSocket();

    in_addr address{};
    if (!sockets::ParseDottedIPv4(ipAddress, &address)) return BadAddress;
    // Closed on every way out but a good login, which keeps it as the connection.
    UniqueFd owned(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!owned) return NoSocket;
    const int fd = owned.Get();
    if (!sockets::SetNonBlocking(fd, true)) return NonBlockingFailed;
    // Linger on with time 0: closing resets the connection at once, so the unit
    // frees its session without waiting for an orderly end.
    const linger resetOnClose{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);

    const uint32_t timeoutMs = NcuSecondsToMs(timeoutSeconds);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr = address;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) return Failed;
        switch (sockets::WaitForConnect(fd, timeoutMs)) {
        case sockets::ConnectWait::Connected: break;
        case sockets::ConnectWait::TimedOut: return Timeout;
        case sockets::ConnectWait::Refused: return Failed;
        case sockets::ConnectWait::Neither: return NotWritable;
        }
    }

    // Login: the access code as text with its terminating zero byte.
    const size_t codeLength = accessCode ? std::strlen(accessCode) : 0;
    if (codeLength + 1 > kNcuBufferSize - kNcuHeaderSize) return SendFailed;
    const uint8_t loginSequence = sequence++;
    BuildNcuHeader(buffer, static_cast<uint32_t>(codeLength + 1), loginSequence, NcuLogin, 0);
    if (codeLength) std::memcpy(buffer + kNcuHeaderSize, accessCode, codeLength);
    buffer[kNcuHeaderSize + codeLength] = 0;
    // The trace shows the code's characters as "**"; its zero byte stays visible.
    const int sent = NcuSendAll(fd, buffer, kNcuHeaderSize + codeLength + 1, TraceMask{kNcuHeaderSize, codeLength});
    // The code does not stay in the object's buffer longer than it must.
    std::memset(buffer + kNcuHeaderSize, 0, codeLength + 1);
    if (sent != 0) return SendFailed;

    // The login's answer. This wait processes no window messages: nothing may run
    // in the window while the connection is only half made.
    sockets::SocketByteSource source(fd, TraceChannel::Ncu);
    const int answered = WaitLoginReply(source, loginSequence, timeoutSeconds);
    if (answered != OK) return answered;

    socket = std::move(owned);
    connected = 1;
    if (socketOut) *socketOut = fd;
    return OK;
}

int NCU_Class::WaitLoginReply(ByteSource& source, uint8_t loginSequence, uint32_t timeoutSeconds) {
    using namespace ncu_connect;
    const uint32_t timeoutMs = NcuSecondsToMs(timeoutSeconds);
    uint8_t reply[kLoginReplyBuffer];
    NcuParseState state;
    uint32_t lastActivity = MillisecondTicks();
    int parsed = NcuParseNeedHeader;
    for (;;) {
        if (parsed == NcuParseComplete) {
            if (state.sequence != loginSequence) {
                // An answer to something else, a refusal included: the login's
                // answer may have come right behind it, so go on with those bytes.
                parsed = NextNcuMessage(reply, &state);
                if (parsed < 0) return BadReply;
                continue;
            }
            if (state.status == 0) return OK;
            return state.status == 1 ? Refused : BadReply;
        }

        if (state.received >= sizeof reply) return BadReply;
        const ssize_t n = source.Receive(reply + state.received, sizeof reply - state.received);
        if (n == ByteSource::kClosed) return Closed;
        if (n == ByteSource::kNothingYet) {
            const int64_t left = TimeoutLeftMs(lastActivity, timeoutMs);
            if (left < 0 || interruption::Requested()) return NoReply;
            source.WaitReadable(PollTimeoutMs(left + 1));
            continue;
        }
        if (n < 0) return ReceiveError;
        parsed = ParseNcuReply(reply, &state, static_cast<uint32_t>(n));
        if (parsed < 0) return BadReply;
        lastActivity = MillisecondTicks();
    }
}

void NCU_Class::Disconnect() {
    if (socket) {
        sockets::SetNonBlocking(socket.Get(), false);
        ::shutdown(socket.Get(), SHUT_RDWR);
    }
    CloseOwnSocket();
    LiveWaitFor(kAfterCloseMs, idle);
}
