#include "comm/WakePipe.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

WakePipe::WakePipe() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "wake-up pipe");
    read_ = fds[0];
    write_ = fds[1];
}

WakePipe::~WakePipe() {
    ::close(read_);
    ::close(write_);
}

void WakePipe::Signal() {
    const char one = 1;
    // A full pipe already holds a wake-up: nothing is lost when this write fails.
    [[maybe_unused]] const ssize_t n = ::write(write_, &one, 1);
}

void WakePipe::Clear() {
    char drain[64];
    while (::read(read_, drain, sizeof drain) > 0) {}
}
