#pragma once
// The line a loader-based update talks to the device over: its serial port, or a
// TCP connection. The update writes a frame, then waits for the answer to it.
//
// Every wait blocks in poll on the line, the process's stop (Ctrl-C) and the run's
// own stop event, so a stop ends it at once and no wait spins.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "isp/LoaderReply.h"

class StopEvent;

// What came in answer to a frame.
struct LoaderReceipt {
    std::vector<uint8_t> bytes;  // as many as the line's reply buffer holds
    size_t count = 0;            // every byte that came, also beyond the buffer
    enum class Line {
        Open,     // the line is there (with or without an answer)
        Dropped,  // the device closed the connection
        Failed,   // the connection failed; `report` says how
        Stopped,  // a stop ended the wait
    } line = Line::Open;
    QString report;
};

// How the connection came about (a serial port is there from the start).
struct LoaderConnect {
    bool failed = false;
    QString report;  // the socket's error report when it failed
};

class LoaderLine {
public:
    virtual ~LoaderLine() = default;
    virtual LoaderLineKind Kind() const = 0;
    // Waits up to waitMs for the connection; a line that is already there is at once.
    virtual LoaderConnect Connect(int waitMs) = 0;
    virtual void Write(const uint8_t* frame, size_t length) = 0;
    // The answer to the last frame written. The serial port judges what has come at
    // the end of waitMs; a TCP answer comes in pieces and is taken settleMs after its
    // last piece, or at the end of waitMs.
    virtual LoaderReceipt Await(int waitMs, int settleMs) = 0;
    // Lets go of the device (it restarts into its loader).
    virtual void Close() = 0;
};

// Waits in poll for fd to turn readable (fd < 0: only for the time), ending early
// for a stop; true when fd is readable. *stopped tells a stop apart.
bool WaitForLoaderLine(int fd, int timeoutMs, const StopEvent* stop, bool* stopped);
