#include "platform/SerialDevice.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Interruption.h"

bool SerialRateConstant(uint32_t bitsPerSecond, speed_t* constant) {
    static const struct { uint32_t bps; speed_t constant; } kRates[] = {
        {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200},
        {300, B300}, {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400},
        {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
        {921600, B921600},
    };
    for (const auto& r : kRates) {
        if (r.bps == bitsPerSecond) {
            *constant = r.constant;
            return true;
        }
    }
    return false;
}

namespace {
// Closes a descriptor that is given up, keeping the errno that explains why.
int GiveUp(int fd, int error) {
    ::close(fd);
    errno = error;
    return -1;
}
}  // namespace

int OpenSerialDeviceExclusive(const std::string& devicePath) {
    if (devicePath.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // Only a character device is a serial port; a regular file or directory is refused.
    if (fstat(fd, &st) != 0) return GiveUp(fd, errno);
    if (!S_ISCHR(st.st_mode)) return GiveUp(fd, ENOTTY);
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK) {
        // Another holder has it. Closed as it is: its output stays queued and its
        // exclusive mode set, they are not ours.
        return GiveUp(fd, EWOULDBLOCK);
    }
    ioctl(fd, TIOCEXCL);
    RequestLowLatency(fd);
    interruption::HoldExclusivePort(fd);
    return fd;
}

bool RequestLowLatency(int fd) {
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return false;
    if (serial.flags & ASYNC_LOW_LATENCY) return true;
    serial.flags |= ASYNC_LOW_LATENCY;
    return ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

std::string SerialOpenFailureReason(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        // On Linux the serial devices belong to the group dialout; a user outside
        // it gets this until the membership is in the login session.
        return std::string(std::strerror(error)) +
               " (add your user to the dialout group: sudo usermod -aG dialout $USER, then log in again)";
    case ENOTTY: return "not a serial port";
    // flock's EWOULDBLOCK: another program holds the lock; EBUSY: the terminal is
    // in exclusive mode (TIOCEXCL) for another program.
    case EWOULDBLOCK:
    case EBUSY: return "in use by another program";
    default: return std::strerror(error);
    }
}
