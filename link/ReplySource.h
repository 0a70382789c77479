#pragma once
// Where the link's reply reader takes the device's bytes from. Over TCP it is the
// link's socket, a ByteSource; on a serial line the reader also asks how much is
// waiting, since more than it takes in one pass means it fell behind the line. A test
// or a fuzz harness feeds its own pieces through the same interfaces, so the reader
// that runs against a device is the one they check.
#include <cstddef>
#include <cstdint>

#include "platform/ByteSource.h"

class PosixSerialPort;

class SerialReplySource : public ByteSource {
public:
    // The number of bytes waiting at the port; negative when the port cannot say.
    virtual int BytesWaiting() = 0;
    // True once a wait found the line hung up (the adapter or the far end gone) and
    // the reader was asked to treat that as a lost link.
    virtual bool HungUp() const { return false; }
};

// The link's serial port. Its waits end early when a stop is asked for.
class SerialPortReplySource : public SerialReplySource {
public:
    SerialPortReplySource(PosixSerialPort& port, bool hangupIsLoss = false)
        : port_(port), hangupIsLoss_(hangupIsLoss) {}
    int BytesWaiting() override;
    ssize_t Receive(uint8_t* into, size_t capacity) override;
    // A hung-up line (the far end of a pseudo-terminal closed) reads as silence for
    // the whole wait, as a real line with no device would; with hangupIsLoss the
    // wait ends at once and HungUp() says so.
    void WaitReadable(int timeoutMs) override;
    bool HungUp() const override { return hungUp_; }

private:
    PosixSerialPort& port_;
    bool hangupIsLoss_;
    bool hungUp_ = false;
};
