/*
 * Pulls bytes from a descriptor into a bounded deque and hands them out in order. Drain and Take
 * share one loop that runs with the mutex held, so the bytes and the arrival flags change
 * together. The flags outlast a Take: TakeArrivals and Clear reset them.
 */
#include "comm/SerialInputQueue.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "comm/SerialLineState.h"
#include "platform/WireTrace.h"

void SerialInputQueue::Configure(size_t capacity, bool nullStrip, char eventChar) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With a capacity of 0 the drain loop would never read, so at least one byte is allowed.
    capacity_ = capacity == 0 ? 1 : capacity;
    nullStrip_ = nullStrip;
    eventChar_ = static_cast<uint8_t>(eventChar);
}

SerialInputQueue::DrainResult SerialInputQueue::DrainLocked(int fd) {
    uint8_t chunk[512];
    const size_t before = bytes_.size();
    DrainResult result = DrainResult::Ok;
    while (bytes_.size() < capacity_) {
        // Reads no more than fits, as a byte taken from the device cannot be put back: with
        // capacity 4096 and 4000 held, at most 96 are read.
        const size_t room = std::min(sizeof chunk, capacity_ - bytes_.size());
        const ssize_t n = ::read(fd, chunk, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // 0 from a non-blocking terminal in raw mode means nothing waits (a hung-up
        // line reads 0 for good, which poll reports separately).
        if (n == 0) break;
        if (n < 0) {
            result = DrainResult::DeviceFailed;
            break;
        }
        wire_trace::Received(TraceChannel::Comm, chunk, static_cast<size_t>(n));
        for (ssize_t i = 0; i < n; ++i) {
            const uint8_t b = chunk[i];
            // A stripped null sets no flag, so an event character of 0 goes unseen while stripping
            // is on.
            if (nullStrip_ && b == 0) continue;
            bytes_.push_back(b);
            arrivals_.chars = true;
            if (b == eventChar_) arrivals_.eventChar = true;
        }
        // A short read means the device had no more for now, which saves another read call.
        if (static_cast<size_t>(n) < room) break;
    }
    // Input made up of stripped nulls alone leaves the size unchanged and signals nothing.
    if (bytes_.size() != before) arrivalSignal_.Signal();
    return result;
}

SerialInputQueue::DrainResult SerialInputQueue::Drain(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    return DrainLocked(fd);
}

size_t SerialInputQueue::Take(int fd, uint8_t* out, size_t count, DrainResult* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    *result = DrainLocked(fd);
    // Bytes already held are handed out even when the drain has just failed.
    const size_t n = std::min(count, bytes_.size());
    std::copy_n(bytes_.begin(), n, out);
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

int SerialInputQueue::Count(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bytes taken from the device stay readable even when it no longer answers.
    const int device = DeviceInputCount(fd);
    return static_cast<int>(bytes_.size()) + (device > 0 ? device : 0);
}

bool SerialInputQueue::Full() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size() >= capacity_;
}

void SerialInputQueue::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.clear();
    arrivals_ = {};
    arrivalSignal_.Clear();
}

SerialInputQueue::Arrivals SerialInputQueue::TakeArrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    const Arrivals a = arrivals_;
    arrivals_ = {};
    return a;
}
