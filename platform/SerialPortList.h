#pragma once
// The serial ports present on this machine, as a technician would pick them: the
// stable /dev/serial/by-id/ links, the USB adapters (ttyUSB, ttyACM), the built-in
// ports that have a UART behind them, and the COM names mapped to a device.
//
// Read from /dev and sysfs directly rather than through libudev: it needs no
// further library, and a test can point both roots at a fake tree.
#include <string>
#include <vector>

struct SerialPortRoots {
    std::string dev = "/dev";
    std::string sys = "/sys";
};

struct SerialPortEntry {
    // What the port box and --com accept: "COM3" for a mapped COM name, else the
    // device path.
    std::string name;
    // The device the name leads to (a by-id link: where it points).
    std::string device;
    // For a person: a USB adapter's maker, product and serial number, the driver,
    // or for a COM name its device and where the mapping comes from. An adapter
    // whose driver shows its latency timer ends with ", latency timer 16 ms".
    std::string description;
    // The adapter's latency timer in milliseconds, as its driver shows it in sysfs
    // (ftdi_sio does); -1 where the kernel shows none.
    int latencyTimerMs = -1;
};

// Mapped COM names first (by number), then the by-id links, then the device files
// in name order (ttyS2 before ttyS10).
std::vector<SerialPortEntry> ListSerialPorts(const SerialPortRoots& roots = {});
