#pragma once
// A small serial device on a pseudo-terminal for tests of the tool's serial port
// component: the tool opens SlavePath(), the test sends bytes from the device side
// (an event character among them when it likes) and reads what the tool wrote.
// Both ends are raw, so no byte is translated. The device keeps its own descriptor of
// the slave open, so the line never hangs up while the tool closes and reopens it.
// Failures of the set-up throw std::runtime_error naming the call.
#include <cstddef>
#include <string>
#include <string_view>
#include <termios.h>

namespace sim {

class SerialEventSource {
public:
    SerialEventSource();
    ~SerialEventSource();
    SerialEventSource(const SerialEventSource&) = delete;
    SerialEventSource& operator=(const SerialEventSource&) = delete;

    // The path the tool opens (/dev/pts/N).
    const std::string& SlavePath() const { return slavePath_; }

    // Sends bytes to the tool, waiting while the line is full; false when the device
    // is closed or the line stays full for a second. Safe to call from any thread.
    bool Send(std::string_view bytes);
    bool SendEventChar(char eventChar) { return Send(std::string_view(&eventChar, 1)); }

    // What the tool has written: waits until at least `atLeast` bytes have come or
    // the time-out has passed, and returns what came (possibly less).
    std::string Receive(size_t atLeast, int timeoutMs);

    // The line settings the tool has applied to the terminal.
    termios LineSettings() const;
    // Changes them as another program on the machine could; false on failure.
    bool SetLineSettings(const termios& settings);

    // Closes both ends: the tool's line hangs up.
    void Close();
    bool IsOpen() const { return master_ >= 0; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace sim
