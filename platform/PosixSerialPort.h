#pragma once
// A serial device opened through POSIX termios: raw mode (no echo, no line
// editing, no translation), the rate and 8N1 the caller asks for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "platform/WireTrace.h"

class PosixSerialPort {
public:
    // What crosses the port goes into the wire trace on `channel`.
    explicit PosixSerialPort(TraceChannel channel = TraceChannel::Serial) : channel_(channel) {}
    ~PosixSerialPort();
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    // Opens a character device for reading and writing, exclusively, non-blocking
    // (OpenSerialDeviceExclusive).
    bool Open(const std::string& devicePath);
    // Raw mode with the given rate, 8 data bits, no parity, 1 stop bit; false for a
    // rate without a termios constant.
    bool ApplyLineSettings(uint32_t baud);
    // Closes; what a write that gave up left queued is dropped first, so the close
    // does not sit in the driver's closing wait.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // Why the last Open or ApplyLineSettings failed, as a person reads it
    // (SerialOpenFailureReason); empty after one that succeeded.
    const std::string& LastError() const { return lastError_; }
    int fd() const { return fd_; }

    // Bytes waiting in the input queue; -1 when the query fails.
    int BytesWaiting() const;
    // Reads what is there without waiting; -1 on error.
    ssize_t Read(void* buffer, size_t capacity);
    // Writes every byte, waiting in poll while the output queue is full.
    bool WriteAll(const void* bytes, size_t count, int timeoutMs = 5000);

private:
    TraceChannel channel_;
    int fd_ = -1;
    // The last WriteAll gave up with bytes the line would not take.
    bool writeGaveUp_ = false;
    std::string lastError_;
};
