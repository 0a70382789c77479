#include "platform/PosixSerialPort.h"

#include <cerrno>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/Interruption.h"
#include "platform/SerialDevice.h"
#include "platform/WireTrace.h"

PosixSerialPort::~PosixSerialPort() { Close(); }

bool PosixSerialPort::Open(const std::string& devicePath) {
    Close();
    lastError_.clear();
    const int fd = OpenSerialDeviceExclusive(devicePath);
    if (fd < 0) {
        lastError_ = SerialOpenFailureReason(errno);
        return false;
    }
    fd_ = fd;
    return true;
}

bool PosixSerialPort::ApplyLineSettings(uint32_t baud) {
    lastError_.clear();
    if (fd_ < 0) {
        lastError_ = SerialOpenFailureReason(EBADF);
        return false;
    }
    speed_t speed = 0;
    if (!SerialRateConstant(baud, &speed)) {
        lastError_ = std::to_string(baud) + " bit/s is not a rate of this port";
        return false;
    }
    termios tio{};
    // A character device that is no terminal (/dev/null, a printer) fails here with ENOTTY.
    if (tcgetattr(fd_, &tio) != 0) {
        lastError_ = SerialOpenFailureReason(errno);
        return false;
    }
    // A POSIX terminal starts in cooked mode: the devices need every byte as sent.
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 ||
        tcsetattr(fd_, TCSANOW, &tio) != 0) {
        lastError_ = SerialOpenFailureReason(errno);
        return false;
    }
    return true;
}

void PosixSerialPort::Close() {
    if (fd_ >= 0) {
        // Closing waits for unsent output (up to the driver's closing wait, about
        // 30 s on a serial port, for ever while the line is held): what a write that
        // gave up left queued is dropped instead. Output that went out normally is
        // left to drain: a raw command written just before the port is reopened at
        // another rate must still reach the device. After a stop nothing more is owed.
        if (writeGaveUp_ || interruption::Requested()) tcflush(fd_, TCOFLUSH);
        writeGaveUp_ = false;
        interruption::ReleaseExclusivePort(fd_);
        ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }
}

int PosixSerialPort::BytesWaiting() const {
    if (fd_ < 0) return -1;
    int n = 0;
    if (ioctl(fd_, FIONREAD, &n) != 0) return -1;
    return n;
}

ssize_t PosixSerialPort::Read(void* buffer, size_t capacity) {
    if (fd_ < 0) return -1;
    for (;;) {
        ssize_t n = ::read(fd_, buffer, capacity);
        if (n > 0) wire_trace::Received(channel_, buffer, static_cast<size_t>(n));
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

bool PosixSerialPort::WriteAll(const void* bytes, size_t count, int timeoutMs) {
    if (fd_ < 0) return false;
    writeGaveUp_ = true;  // until every byte has been taken
    // After a stop was asked for, no further byte goes to the device.
    if (interruption::Requested()) return false;
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        ssize_t n = ::write(fd_, p, count);
        if (n > 0) {
            wire_trace::Sent(channel_, p, static_cast<size_t>(n));
            p += n;
            count -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // Output queue full: wait until the line has drained some of it.
        pollfd pfd{fd_, POLLOUT, 0};
        int r = interruption::Poll(pfd, timeoutMs);
        if (r <= 0 || (pfd.revents & (POLLERR | POLLNVAL))) return false;
    }
    writeGaveUp_ = false;
    return true;
}
