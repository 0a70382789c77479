#pragma once
// What a serial device tells about its lines: the modem-line states, the driver's
// counters of line changes and receive errors, and its queue counts. Pseudo-terminals
// and some adapters have no modem lines or counters: the queries then answer false.
#include <cstdint>

struct LineCounters {
    uint32_t cts = 0, dsr = 0, rng = 0, dcd = 0;
    uint32_t frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
};

// The driver's counters (TIOCGICOUNT); false when the device keeps none.
bool ReadLineCounters(int fd, LineCounters* counters);
// CommErrorFlags for the receive errors counted between two readings.
int ErrorFlagsBetween(const LineCounters& before, const LineCounters& now);
// CommEventBits for the line changes, breaks and errors counted between two readings.
unsigned long LineEventsBetween(const LineCounters& before, const LineCounters& now);
// CommEventBits for the modem lines that differ between two TIOCM_* readings.
unsigned long ModemLineEventsBetween(int before, int now);

// The modem lines (TIOCMGET, TIOCM_* bits); false when the device has none.
bool ReadModemLines(int fd, int* lines);

// Bytes the device holds for reading (FIONREAD) / still to send (TIOCOUTQ); -1 on failure.
int DeviceInputCount(int fd);
int DeviceOutputCount(int fd);
