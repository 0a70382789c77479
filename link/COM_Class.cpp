// Opening, closing and the raw serial operations of the device link.
#include "link/COM_Class.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <sys/socket.h>
#include <unistd.h>

#include "link/ResultCodes.h"
#include "platform/PortNames.h"
#include "platform/SocketHelpers.h"

COM_Class::COM_Class() = default;

// A link still open at destruction goes through Close, so the serial port or the socket is given
// up the same way as in an explicit call.
COM_Class::~COM_Class() { Close(); }

// The old failure texts are cleared before the mode is looked at, so a success leaves both empty.
// An unknown linkMode also leaves them empty, because nothing was tried.
int COM_Class::Open(uint32_t connectTimeoutMs) {
    openFailure = {};
    switch (linkMode) {
    case LinkSerial: return OpenSerial();
    case LinkTcp: return OpenTcp(connectTimeoutMs);
    default: return rc::BadMode;
    }
}

std::string COM_Class::Target() {
    if (linkMode == LinkTcp) {
        // The terminator is forced into the last byte of the field itself, so a field filled to
        // its end cannot be read past it.
        ipAddress[sizeof ipAddress - 1] = '\0';
        return std::string(ipAddress) + ":" + std::to_string(tcpPort);
    }
    portName[sizeof portName - 1] = '\0';
    const std::string path = ResolveSerialPortName(portName);
    // A name that maps to no device is named as it was given.
    return path.empty() ? std::string(portName) : path;
}

// A name that maps to no device gives an empty path here, while the target then holds the name as
// given, so the recorded failure still tells which port was meant.
int COM_Class::OpenSerial() {
    portName[sizeof portName - 1] = '\0';
    const std::string path = ResolveSerialPortName(portName);
    const std::string target = Target();
    if (!serialHandle.Open(path)) return OpenFailed(rc::OpenFailed, target, serialHandle.LastError());
    if (!serialHandle.ApplyLineSettings(baudRate)) {
        // The reason is taken before the port is closed, so it is the one ApplyLineSettings left.
        std::string reason = serialHandle.LastError();
        serialHandle.Close();
        return OpenFailed(rc::LineSettingsFailed, target, std::move(reason));
    }
    // Set only when both the open and the line settings have worked. The raw operations and Close
    // go by this flag.
    serialOpen = 1;
    return rc::OK;
}

int COM_Class::OpenTcp(uint32_t connectTimeoutMs) {
    const std::string target = Target();
    in_addr addr{};
    if (!sockets::ParseDottedIPv4(ipAddress, &addr))
        return OpenFailed(rc::BadAddress, target, "not an IPv4 address");
    // Closed on every way out but the one that keeps it as the link's socket.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return OpenFailed(rc::NoSocket, target, std::strerror(errno));
    // This must come before the connect: on a blocking socket, connect would wait for the system's
    // own limit and connectTimeoutMs would have no effect.
    if (!sockets::SetNonBlocking(fd.Get(), true))
        return OpenFailed(rc::NonBlockingFailed, target, std::strerror(errno));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(tcpPort);
    peer.sin_addr = addr;
    // A connect that fails at once (no route, say) leaves no pending error for the
    // wait to read: its own errno is the reason then.
    int error = 0;
    // EINPROGRESS is the normal answer of a non-blocking connect still under way, so it is not
    // kept as an error.
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS)
        error = errno;
    int pending = 0;
    const sockets::ConnectWait waited = sockets::WaitForConnect(fd.Get(), connectTimeoutMs, &pending);
    // An error found by the wait goes before the errno of connect. When neither gave one, the
    // branches below fall back to a fixed code, so the reason text is not built from error 0.
    if (pending != 0) error = pending;
    switch (waited) {
    case sockets::ConnectWait::TimedOut:
        return OpenFailed(rc::ConnectTimeout, target, std::strerror(ETIMEDOUT));
    case sockets::ConnectWait::Refused:
        return OpenFailed(rc::ConnectRefused, target, std::strerror(error != 0 ? error : ECONNREFUSED));
    case sockets::ConnectWait::Neither:
        return OpenFailed(rc::ConnectError, target, std::strerror(error != 0 ? error : ECONNABORTED));
    case sockets::ConnectWait::Connected: break;
    }
    // The socket stays non-blocking: the reply readers and the flush rely on it.
    socket = std::move(fd);
    tcpOpen = 1;
    return rc::OK;
}

// Returns the code it was given, so that a failing branch can record the texts and leave in one
// statement.
int COM_Class::OpenFailed(int resultCode, std::string target, std::string reason) {
    openFailure.target = std::move(target);
    openFailure.reason = std::move(reason);
    return resultCode;
}

// Goes by the two open flags and not by linkMode, so a link is closed even if the mode was changed
// after it was opened. A second call finds both flags clear and does nothing.
void COM_Class::Close() {
    if (serialOpen) {
        serialHandle.Close();
        serialOpen = 0;
    }
    if (tcpOpen) {
        sockets::SetNonBlocking(socket.Get(), false);
        socket.Reset();
        tcpOpen = 0;
    }
}

// Reads and drops input until the port reports nothing waiting. Bytes that arrive meanwhile are
// dropped too.
int COM_Class::FlushSerialInput() {
    if (!serialOpen) return rc::PortNotOpen;
    uint8_t scratch[512];
    for (;;) {
        const int waiting = serialHandle.BytesWaiting();
        if (waiting < 0) return rc::PortFailure;
        if (waiting == 0) return rc::OK;
        // With 700 bytes waiting, the first pass asks for 512 and a later one for the rest.
        const size_t take = waiting > 512 ? 512 : static_cast<size_t>(waiting);
        if (serialHandle.Read(scratch, take) < 0) return rc::PortFailure;
    }
}

// Uses replyData as scratch space, so an earlier reply must be taken out before this runs. It
// depends on the socket being non-blocking: "would block" is how an emptied socket shows itself
// and is the successful end.
int COM_Class::FlushSocketInput() {
    if (!tcpOpen) return rc::SocketError;
    for (;;) {
        const ssize_t n = sockets::Receive(socket.Get(), TraceChannel::Tcp, replyData, 1024);
        if (n > 0) continue;
        // Zero bytes from a stream socket means the other end has closed, not that the input is
        // empty.
        if (n == 0) return rc::PeerClosed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return rc::OK;
        return rc::SocketError;
    }
}

// Writes without dropping old input first, unlike SendRaw.
int COM_Class::WriteRaw(const uint8_t* bytes, uint32_t count) {
    if (!serialOpen) return rc::PortNotOpen;
    return serialHandle.WriteAll(bytes, count) ? rc::OK : rc::PortFailure;
}

int COM_Class::SendRaw(uint32_t count, const uint8_t* bytes) {
    if (linkMode != LinkSerial) return rc::BadMode;
    // Stale input goes first, so that what is read afterwards is not left over from before this
    // send. The flush also reports a port that is not open, which is why there is no check of its
    // own here.
    const int flushed = FlushSerialInput();
    if (flushed != rc::OK) return flushed;
    return serialHandle.WriteAll(bytes, count) ? rc::OK : rc::PortFailure;
}

// Takes only what has already arrived and does not wait for more; the result is the number of
// bytes stored.
int COM_Class::ReadRaw(uint8_t* buffer, uint32_t capacity) {
    if (!serialOpen) return rc::PortNotOpen;
    const int waiting = serialHandle.BytesWaiting();
    if (waiting <= 0) return 0;
    // More input than the buffer holds is refused before anything is read, so those bytes stay in
    // the port.
    if (static_cast<uint32_t>(waiting) > capacity) return rc::PortFailure;
    int got = 0;
    while (got < waiting) {
        const ssize_t n = serialHandle.Read(buffer + got, static_cast<size_t>(waiting - got));
        // A read that fails or gives nothing ends the loop, and the bytes stored so far are still
        // returned.
        if (n <= 0) break;
        got += static_cast<int>(n);
    }
    return got;
}
