// Custom line rates through the kernel's termios2 record. Kept apart because the
// kernel's termios headers cannot be included beside the C library's <termios.h>.
#include <cerrno>
#include <cstdint>

#ifdef __linux__
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);
#endif

int SetCustomLineRate(int fd, uint32_t bitsPerSecond) {
#if defined(__linux__) && defined(BOTHER) && defined(TCSETS2)
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return errno;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = bitsPerSecond;
    t.c_ospeed = bitsPerSecond;
    if (ioctl(fd, TCSETS2, &t) != 0) return errno;
    return 0;
#else
    (void)fd;
    (void)bitsPerSecond;
    return EINVAL;
#endif
}
