// The framed exchange: build the request, send it, read and check the reply.
#include "link/COM_Class.h"
#include "link/Frames.h"
#include "link/ReplyParser.h"
#include "link/ReplySource.h"
#include "link/ResultCodes.h"
#include "platform/Interruption.h"
#include "platform/SocketHelpers.h"
#include "platform/Ticks.h"
#include "platform/TimeoutLeft.h"

namespace {
// The readers take at most this many bytes a pass; on a serial line a bigger backlog
// means the reader fell behind the line and the reply can no longer be trusted.
constexpr int kChunk = 64;
// While a WideFrame reply is awaited over TCP the window stays live; it is
// serviced at least this often.
constexpr int kMessageSliceMs = 10;
// A character on a serial line: start bit, 8 data bits, stop bit.
constexpr uint32_t kBitsPerByte = 10;

// One reply as it is read: the byte-by-byte check and the time of the last activity.
class ReplyRead {
public:
    ReplyRead(COM_Class& link, bool wide, ReplyReading reading)
        : link_(link), wide_(wide), reading_(reading), parser_(NewParser()), lastActivity_(MillisecondTicks()) {}

    void Activity() { lastActivity_ = MillisecondTicks(); }

    // Feeds received bytes; true when the exchange ended, its result in *out.
    bool Take(const uint8_t* bytes, size_t n, int* out) {
        for (size_t i = 0; i < n; ++i) {
            switch (parser_.Feed(bytes[i])) {
            case ReplyParser::Step::Failed:
                *out = parser_.result();
                return true;
            case ReplyParser::Step::Complete:
                link_.replyLength = parser_.length();
                *out = parser_.result();
                return true;  // bytes behind a complete reply are dropped
            case ReplyParser::Step::Foreign:
                // Another address's late reply: the bytes behind it may be ours.
                parser_ = NewParser();
                break;
            case ReplyParser::Step::NeedMore:
                if (parser_.started()) Activity();
                break;
            }
        }
        return false;
    }

    // How long to block before looking again, or -1 once the silence since the last
    // activity is longer than `timeoutMs` (the reader then gives up). The wait runs
    // one past the time-out, so the next look finds it over.
    int MsLeft(uint32_t timeoutMs) const {
        const int64_t left = TimeoutLeftMs(lastActivity_, timeoutMs);
        return left < 0 ? -1 : PollTimeoutMs(left + 1);
    }

private:
    ReplyParser NewParser() {
        return ReplyParser(wide_, link_.expectedAddress, link_.command, link_.packetNumber, link_.replyData,
                           &link_.replyStatus, reading_ == ReplyReading::PassForeign);
    }

    COM_Class& link_;
    bool wide_;
    ReplyReading reading_;
    ReplyParser parser_;
    uint32_t lastActivity_;
};
}  // namespace

int COM_Class::TransactNarrow(uint32_t address, uint8_t cmd, uint8_t sub, uint32_t dataLength,
                              const uint8_t* data, uint32_t timeoutMs) {
    return Transact(false, address, cmd, sub, dataLength, data, timeoutMs, nullptr);
}

int COM_Class::TransactWide(uint32_t address, uint8_t cmd, uint8_t sub, uint32_t dataLength,
                            const uint8_t* data, uint32_t timeoutMs, int32_t* deviceErrorNumber) {
    return Transact(true, address, cmd, sub, dataLength, data, timeoutMs, deviceErrorNumber);
}

uint32_t LineTimeMs(size_t bytes, uint32_t baud) {
    if (baud == 0) return 0;
    const uint64_t bits = static_cast<uint64_t>(bytes) * kBitsPerByte * 1000u;
    return static_cast<uint32_t>((bits + baud - 1) / baud);
}

int COM_Class::TransactStream(bool wide, uint32_t address, uint8_t cmd, uint8_t sub, uint32_t dataLength,
                              const uint8_t* data, uint32_t silenceMs) {
    // The reader starts counting when the request has been handed to the port; the
    // line still needs its frame time to carry it to the device.
    uint32_t timeout = silenceMs;
    if (linkMode == LinkSerial) {
        uint8_t frame[kFrameBufferSize];
        const size_t length = wide ? BuildWideFrame(frame, 1, address, cmd, sub, data, dataLength)
                                   : BuildNarrowFrame(frame, 1, address, cmd, sub, data, dataLength);
        timeout += LineTimeMs(length, baudRate);
    }
    return Transact(wide, address, cmd, sub, dataLength, data, timeout, nullptr, ReplyReading::PassForeign);
}

int COM_Class::Transact(bool wide, uint32_t address, uint8_t cmd, uint8_t sub, uint32_t dataLength,
                        const uint8_t* data, uint32_t timeoutMs, int32_t* deviceErrorNumber,
                        ReplyReading reading) {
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
        r = ReadReply(wide, false, timeoutMs, reading);
    } else if (linkMode == LinkTcp) {
        r = FlushSocketInput();
        if (r != rc::OK) return r;
        // A lost peer, or a send refused after a stop, shows in the reader.
        sockets::SendAll(socket.Get(), TraceChannel::Tcp, txFrame, txLength);
        if (wide && idle) idle();
        r = ReadReply(wide, true, timeoutMs, reading);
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

int COM_Class::ReadReply(bool wide, bool tcp, uint32_t timeoutMs, ReplyReading reading) {
    if (!tcp) {
        if (!serialOpen) return rc::SerialReadError;
        SerialPortReplySource line(serialHandle, reading == ReplyReading::PassForeign);
        return ReadSerialReply(wide, line, timeoutMs, reading);
    }
    sockets::SocketByteSource source(socket.Get(), TraceChannel::Tcp);
    return ReadSocketReply(wide, source, timeoutMs, reading);
}

int COM_Class::ReadSerialReply(bool wide, SerialReplySource& line, uint32_t timeoutMs, ReplyReading reading) {
    ReplyRead reply(*this, wide, reading);
    const bool stream = reading == ReplyReading::PassForeign;
    uint8_t chunk[kChunk];
    for (;;) {
        const int waiting = line.BytesWaiting();
        if (waiting < 0) return rc::SerialReadError;
        // Read as a stream, a backlog (two replies in one burst) loses nothing.
        if (waiting > kChunk && !stream) return rc::SerialBacklog;
        if (waiting > 0) {
            const ssize_t n = line.Receive(chunk, waiting > kChunk ? kChunk : static_cast<size_t>(waiting));
            if (n == ByteSource::kFailed && stream) return rc::SerialReadError;
            if (n > 0) {
                // On a serial line every byte, noise included, is activity.
                reply.Activity();
                int result = 0;
                if (reply.Take(chunk, static_cast<size_t>(n), &result)) return result;
            }
        }
        const int left = reply.MsLeft(timeoutMs);
        if (left < 0) return rc::ReplyTimeout;
        if (waiting == 0) {
            line.WaitReadable(left);
            if (interruption::Requested()) return rc::ReplyTimeout;
            if (line.HungUp()) return rc::SerialReadError;
        }
    }
}

int COM_Class::ReadSocketReply(bool wide, ByteSource& source, uint32_t timeoutMs, ReplyReading reading) {
    ReplyRead reply(*this, wide, reading);
    uint8_t chunk[kChunk];
    for (;;) {
        if (wide && idle) idle();
        if (interruption::Requested()) return rc::ReplyTimeout;
        const ssize_t n = source.Receive(chunk, sizeof chunk);
        if (n == ByteSource::kClosed) return rc::PeerClosed;
        if (n == ByteSource::kNothingYet) {
            // Nothing waiting: only now is the silence measured.
            const int left = reply.MsLeft(timeoutMs);
            if (left < 0) return rc::ReplyTimeout;
            if (wide) {
                // The window processes its messages while a WideFrame reply is awaited.
                source.WaitReadable(left < kMessageSliceMs ? left : kMessageSliceMs);
                if (idle) idle();
            } else {
                source.WaitReadable(left);
            }
            continue;
        }
        if (n < 0) return rc::SocketError;
        int result = 0;
        if (reply.Take(chunk, static_cast<size_t>(n), &result)) return result;
    }
}
