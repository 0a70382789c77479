#pragma once
// How the component's line settings become a POSIX terminal's settings record.
#include <cstdint>
#include <termios.h>

#include "comm/CommTypes.h"

struct LineSettings {
    TBaudRate baudRate = br9600;
    TParity parity = paNone;
    TStopBits stopBits = sb10;
    TDataBits dataBits = da8;
    char xonChar = 17;
    char xoffChar = 19;
    TCommOptions options;
};

// Puts a freshly opened device into the state a serial driver starts in: raw bytes
// both ways (no echo, no line editing, no translation), receiver on, modem-status
// lines not waited for, no flow control, reads that never block.
// Returns 0 or the errno of the failed call (ENOTTY for a device that is no terminal).
int PrepareRawLine(int fd);

// Reads the device's record into *record, sets rate, parity, stop bits, byte size,
// the XON/XOFF characters and the mapped options, keeps every other field as read
// (flow control among them), and writes it back. Returns 0 or the errno of the
// failed call (EINVAL for a combination the line cannot do).
int ApplyLineSettings(int fd, const LineSettings& settings, termios* record);

// Milliseconds allowed per byte written at a rate: twice the time of the longest
// frame (start, 8 data, parity, 2 stop bits), at least 1.
unsigned WriteTimeoutPerByteMs(TBaudRate rate);

// Time in microseconds one byte takes on the line at a rate (the same 12-bit frame).
unsigned ByteTimeUs(TBaudRate rate);

// Sets a rate without a termios constant (14400, 56000, 128000, 256000) as a custom
// rate of the driver. Returns 0 or errno.
int SetCustomLineRate(int fd, uint32_t bitsPerSecond);
