#include "comm/LineSettings.h"

#include <cerrno>

#include "platform/SerialDevice.h"

namespace {

// Parity, stop bits and byte size into c_cflag; false for what a UART cannot do.
bool SetFraming(const LineSettings& s, termios* t) {
    t->c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
    t->c_cflag &= ~CMSPAR;
#endif
    switch (s.dataBits) {
        case da5: t->c_cflag |= CS5; break;
        case da6: t->c_cflag |= CS6; break;
        case da7: t->c_cflag |= CS7; break;
        case da8: t->c_cflag |= CS8; break;
        default: return false;  // four data bits: no UART sends them
    }
    switch (s.parity) {
        case paNone: break;
        case paOdd: t->c_cflag |= PARENB | PARODD; break;
        case paEven: t->c_cflag |= PARENB; break;
#ifdef CMSPAR
        case paMark: t->c_cflag |= PARENB | CMSPAR | PARODD; break;
        case paSpace: t->c_cflag |= PARENB | CMSPAR; break;
#endif
        default: return false;
    }
    // The UART sends one and a half stop bits only with five data bits, in place of
    // two: so 1.5 needs five data bits and 2 needs more than five.
    switch (s.stopBits) {
        case sb10: break;
        case sb15:
            if (s.dataBits != da5) return false;
            t->c_cflag |= CSTOPB;
            break;
        case sb20:
            if (s.dataBits == da5) return false;
            t->c_cflag |= CSTOPB;
            break;
        default: return false;
    }
    return true;
}

}  // namespace

int PrepareRawLine(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return errno;
    cfmakeraw(&t);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return errno;
    return 0;
}

int ApplyLineSettings(int fd, const LineSettings& s, termios* record) {
    if (tcgetattr(fd, record) != 0) return errno;
    termios& t = *record;
    if (!SetFraming(s, &t)) return EINVAL;

    t.c_cc[VSTART] = static_cast<cc_t>(s.xonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(s.xoffChar);
    // The error, end-of-file and event characters have no place in the record: the
    // component handles the event character itself; a raw line knows no end-of-file;
    // a terminal cannot substitute bytes that arrive with an error. The XON/XOFF
    // limits (1024 each) are fixed by the kernel's thresholds.

    // Parity checking: a byte that arrives with a parity error reads as 0.
    if (s.options.Contains(coParityCheck))
        t.c_iflag |= INPCK;
    else
        t.c_iflag &= ~INPCK;
    // DSR sensitivity and continuing to send after XOFF have no terminal equivalent;
    // null stripping is done by the component's input queue.

    const uint32_t bps = BaudRateBitsPerSecond(s.baudRate);
    speed_t speed = B38400;  // stands in until the custom rate is set below
    // Rates with a termios constant are set with it; the others as a custom rate.
    const bool standard = SerialRateConstant(bps, &speed);
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return errno;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return errno;
    if (!standard) return SetCustomLineRate(fd, bps);
    return 0;
}

unsigned ByteTimeUs(TBaudRate rate) {
    const uint32_t bps = BaudRateBitsPerSecond(rate);
    return static_cast<unsigned>((12ull * 1000000ull + bps - 1) / bps);
}

unsigned WriteTimeoutPerByteMs(TBaudRate rate) {
    const unsigned ms = (2 * ByteTimeUs(rate) + 999) / 1000;
    return ms == 0 ? 1 : ms;
}
