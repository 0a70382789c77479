#include "isp/LoaderSerialLine.h"

#include "platform/TimeoutLeft.h"

namespace {
constexpr uint32_t kLoaderBaud = 19200;
}

bool LoaderSerialLine::Open(const std::string& devicePath) {
    failure_.clear();
    if (port_.Open(devicePath) && port_.ApplyLineSettings(kLoaderBaud)) return true;
    failure_ = QString::fromStdString(port_.LastError());
    port_.Close();
    return false;
}

void LoaderSerialLine::Write(const uint8_t* frame, size_t length) {
    // Bytes still queued from an earlier answer stay: they make this answer too
    // long, so a late answer is never taken for the current one.
    port_.WriteAll(frame, length);
}

LoaderReceipt LoaderSerialLine::Await(int waitMs, int) {
    LoaderReceipt receipt;
    receipt.bytes.reserve(kLoaderSerialReplyBuffer);
    const uint32_t start = MillisecondTicks();
    int fd = port_.fd();
    for (;;) {
        const int left = PollTimeoutMs(TimeoutLeftMs(start, static_cast<uint32_t>(waitMs)));
        bool stopped = false;
        // The answer is judged by what is there when the device's time is up.
        const bool readable = WaitForLoaderLine(fd, left, stop_, &stopped);
        if (stopped) {
            receipt.line = LoaderReceipt::Line::Stopped;
            return receipt;
        }
        if (!readable) {
            if (left == 0) return receipt;
            continue;
        }
        uint8_t chunk[512];
        const ssize_t n = port_.Read(chunk, sizeof chunk);
        if (n <= 0) {
            // A port that went away reads nothing any more: wait out the time.
            fd = -1;
            continue;
        }
        for (ssize_t i = 0; i < n && receipt.bytes.size() < kLoaderSerialReplyBuffer; ++i)
            receipt.bytes.push_back(chunk[i]);
        receipt.count += static_cast<size_t>(n);
    }
}
