#pragma once
// A stop one thread raises and another thread's poll sees: the way to end a wait on
// a device from outside it (a window that ends a run on another thread).
#include <atomic>

class StopEvent {
public:
    // Throws std::system_error when no event descriptor can be made.
    StopEvent();
    ~StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    // Raised once, it stays raised.
    void Raise();
    bool Raised() const { return raised_.load(); }
    // Turns readable once raised, for poll.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::atomic<bool> raised_{false};
};
