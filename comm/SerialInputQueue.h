#pragma once
// The input queue of an open port as the component counts it: bytes already taken
// from the device (by the event thread or by a read), in arrival order, followed by
// what the device still holds. Taking bytes from the device here lets the event
// thread see each arrival once (a terminal cannot be peeked at), spot the event
// character and drop null bytes when asked. Shared by the user-interface thread and
// the event thread; every member is safe to call from either.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "comm/WakePipe.h"

class SerialInputQueue {
public:
    struct Arrivals {
        bool chars = false;      // bytes arrived since the last TakeArrivals
        bool eventChar = false;  // the event character was among them
    };
    enum class DrainResult { Ok, DeviceFailed };

    // capacity: bytes held here at most (the device keeps the rest); nullStrip: drop
    // 0x00 bytes as they arrive; eventChar: the byte that counts as the event character.
    void Configure(size_t capacity, bool nullStrip, char eventChar);

    // Moves what the device holds into the queue, up to the capacity.
    DrainResult Drain(int fd);
    // Drains, then moves up to count bytes from the front into out; returns how many.
    size_t Take(int fd, uint8_t* out, size_t count, DrainResult* result);
    // Bytes here plus bytes the device still holds.
    int Count(int fd);
    bool Full();
    void Clear();
    Arrivals TakeArrivals();
    // Readable (POLLIN) after bytes were added to the queue: a read that waits for the
    // device polls it too, as the event thread may take the bytes it waits for.
    int ArrivalFd() const { return arrivalSignal_.ReadFd(); }
    void ClearArrivalSignal() { arrivalSignal_.Clear(); }

private:
    DrainResult DrainLocked(int fd);

    std::mutex mutex_;
    std::deque<uint8_t> bytes_;
    size_t capacity_ = 4096;
    bool nullStrip_ = false;
    uint8_t eventChar_ = 0;
    Arrivals arrivals_;
    WakePipe arrivalSignal_;
};
