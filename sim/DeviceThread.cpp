#include "sim/DeviceThread.h"

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sim {

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!fd_) throw std::runtime_error("eventfd failed");
}

void WakeFd::Signal() const {
  const uint64_t one = 1;
  ssize_t r;
  do r = ::write(fd_.Get(), &one, sizeof one);
  while (r < 0 && errno == EINTR);
}

void WakeFd::Drain() const {
  uint64_t count;
  while (::read(fd_.Get(), &count, sizeof count) > 0) {
  }
}

void JoinDeviceThread(std::thread& thread, std::mutex& mu, bool& stop, const WakeFd& wake) {
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
  }
  wake.Signal();
  thread.join();
}

}  // namespace sim
