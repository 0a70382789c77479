#include "platform/StopEvent.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

StopEvent::StopEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

StopEvent::~StopEvent() { ::close(fd_); }

void StopEvent::Raise() {
    if (raised_.exchange(true)) return;
    const uint64_t one = 1;
    // Never read back: the descriptor stays readable, so every later poll returns too.
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}
