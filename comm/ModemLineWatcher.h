#pragma once
// Waits for changes of the modem-status lines (CTS, DSR, ring, carrier detect) of a
// serial device that can report them (TIOCMIWAIT), on a thread of its own because
// that wait blocks in the driver and only a signal ends it early. Devices without
// modem lines (pseudo-terminals) or without the wait are not watched: they report no
// line changes, as a port without those wires would.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class ModemLineWatcher {
public:
    // Called on the watcher's thread with the CommEventBits of the lines that changed.
    using Report = std::function<void(unsigned long lineEvents)>;

    ModemLineWatcher() = default;
    ~ModemLineWatcher() { Stop(); }
    ModemLineWatcher(const ModemLineWatcher&) = delete;
    ModemLineWatcher& operator=(const ModemLineWatcher&) = delete;

    // Starts watching the lines of eventMask (CommEventBits) on fd; false when the
    // device has no modem lines or none of them is asked for.
    bool Start(int fd, unsigned long eventMask, Report report);
    // Ends the wait and the thread; returns once the thread has ended. The device
    // must stay open until then.
    void Stop();

private:
    void Run();

    int fd_ = -1;
    int lines_ = 0;
    Report report_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    bool exited_ = false;
    std::thread thread_;
};
