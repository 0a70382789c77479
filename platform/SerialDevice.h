#pragma once
// What the link's serial port and the serial port component share about a serial
// device: the rates the terminal interface knows by a constant, and opening a
// device for this program alone.
#include <cstdint>
#include <string>
#include <termios.h>

// The termios constant for a rate in bits per second; false for a rate without one
// (the component sets those as a custom rate, the link refuses them).
bool SerialRateConstant(uint32_t bitsPerSecond, speed_t* constant);

// Opens a character device for reading and writing, non-blocking, not inherited,
// and makes it exclusive: an advisory lock that every program locking its serial
// ports honours (a second open within this program included, even as root), and
// TIOCEXCL, which refuses later opens of the terminal to everyone but root.
// Returns the descriptor, or -1 when the device does not open, is no character
// device, or another holder has it locked. A device that takes no lock for another
// reason is not refused for that: TIOCEXCL still guards it.
// On failure errno tells why: the open's own error, ENOENT for an empty path,
// ENOTTY for no character device, EWOULDBLOCK for a lock another holder has.
// The driver is also asked for low latency (RequestLowLatency).
int OpenSerialDeviceExclusive(const std::string& devicePath);

// Asks the driver to hand on received bytes at once (TIOCSSERIAL with
// ASYNC_LOW_LATENCY). A USB-serial adapter otherwise holds them up to its latency
// timer (16 ms on an FTDI chip) and a command upload, which waits for a reply after
// every block, pays that on every block. True when the driver took the request;
// false, with nothing changed, where it has no such setting (a pseudo-terminal, many
// USB drivers) or refuses it: the port works as it is.
bool RequestLowLatency(int fd);

// What a person reads when a serial device does not open, from the errno of the
// failed step: the system's text, with the way out of a permission error; "not a
// serial port" for no terminal; "in use by another program" for a held lock.
std::string SerialOpenFailureReason(int error);
