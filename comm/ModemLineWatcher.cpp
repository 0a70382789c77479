#include "comm/ModemLineWatcher.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <sys/ioctl.h>

#include "comm/CommTypes.h"
#include "comm/SerialLineState.h"

namespace {

// The signal that interrupts a blocked line wait. Its handler does nothing: the wait
// returns EINTR (no SA_RESTART) and the watcher looks at its stop request.
int WakeSignal() {
    static const int sig = [] {
        const int s = SIGRTMIN + 3;
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(s, &sa, nullptr);
        return s;
    }();
    return sig;
}

int TiocmLines(unsigned long eventMask) {
    int lines = 0;
    if (eventMask & EvMaskCts) lines |= TIOCM_CTS;
    if (eventMask & EvMaskDsr) lines |= TIOCM_DSR;
    if (eventMask & EvMaskRing) lines |= TIOCM_RNG;
    if (eventMask & EvMaskRlsd) lines |= TIOCM_CD;
    return lines;
}

}  // namespace

bool ModemLineWatcher::Start(int fd, unsigned long eventMask, Report report) {
    Stop();
    int current = 0;
    lines_ = TiocmLines(eventMask);
    if (lines_ == 0 || !ReadModemLines(fd, &current)) return false;
    WakeSignal();
    fd_ = fd;
    report_ = std::move(report);
    stop_ = false;
    exited_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void ModemLineWatcher::Run() {
    const unsigned long watched = [this] {
        unsigned long m = 0;
        if (lines_ & TIOCM_CTS) m |= EvMaskCts;
        if (lines_ & TIOCM_DSR) m |= EvMaskDsr;
        if (lines_ & TIOCM_RNG) m |= EvMaskRing;
        if (lines_ & TIOCM_CD) m |= EvMaskRlsd;
        return m;
    }();
    LineCounters countersBefore;
    const bool counters = ReadLineCounters(fd_, &countersBefore);
    int linesBefore = 0;
    ReadModemLines(fd_, &linesBefore);
    while (!stop_) {
        if (ioctl(fd_, TIOCMIWAIT, lines_) != 0) {
            if (errno == EINTR) continue;
            break;  // the driver cannot wait for line changes, or the device is gone
        }
        unsigned long changed = 0;
        int linesNow = linesBefore;
        ReadModemLines(fd_, &linesNow);
        LineCounters countersNow;
        // The driver's counters also catch a line that went and came back (a ring).
        if (counters && ReadLineCounters(fd_, &countersNow)) {
            changed = LineEventsBetween(countersBefore, countersNow);
            countersBefore = countersNow;
        } else {
            changed = ModemLineEventsBetween(linesBefore, linesNow);
        }
        linesBefore = linesNow;
        changed &= watched;
        if (changed && !stop_) report_(changed);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    exited_ = true;
    ended_.notify_all();
}

void ModemLineWatcher::Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    {
        // The signal may come just before the thread enters the wait; it is sent again
        // until the thread has seen the stop request.
        std::unique_lock<std::mutex> lock(mutex_);
        while (!exited_) {
            pthread_kill(thread_.native_handle(), WakeSignal());
            ended_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    thread_.join();
    report_ = nullptr;
}
