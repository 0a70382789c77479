#pragma once
// How the terminal shows what the module sent: each read becomes one line of the
// memo, as text or as hexadecimal bytes.
//
// The receive buffer is filled with 0xFF before each read and the bytes shown are
// those in front of the first 0xFF, so a received 0xFF ends what is shown of that
// read. As text, a received zero byte ends the line too.
#include <QString>
#include <cstddef>
#include <cstdint>

enum class ReceiveView { Ascii, Hex };

// The size of the receive and text buffers of one read.
inline constexpr size_t kReceiveBufferSize = 1024;
// The most one read takes from the port.
inline constexpr uint32_t kReceiveReadCapacity = 255;

// The number of bytes in front of the first 0xFF of buffer (size bytes).
size_t ShownByteCount(const uint8_t* buffer, size_t size);

// The line for `count` received bytes: the bytes as characters up to the first
// zero byte, or each byte as a blank and two upper-case hexadecimal digits.
QString ReceivedLineText(const uint8_t* bytes, size_t count, ReceiveView view);

// "Time Record": the line, two blanks and the time of day.
QString WithTimeRecord(const QString& line, const QString& timeOfDay);

// The time of day as the system writes it, with seconds and without a zone name.
QString TerminalTimeOfDay();
