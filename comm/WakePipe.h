#pragma once
// A pipe one thread writes to so that another thread's poll returns: the way to
// wake a wait that also watches a device.
class WakePipe {
public:
    // Throws std::system_error when no pipe can be made.
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    // The end to poll for POLLIN.
    int ReadFd() const { return read_; }
    // Makes the next poll return (or keeps it returning until Clear).
    void Signal();
    // Takes every pending wake-up.
    void Clear();

private:
    int read_ = -1;
    int write_ = -1;
};
