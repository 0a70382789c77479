/*
 * Starts, wakes and ends the thread behind a simulated device. An eventfd breaks the loop's poll,
 * and the stop flag tells the loop why it woke. An empty lastError on a joinable thread means it
 * still runs.
 */
#include "sim/DeviceThread.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>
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
  // The first read takes the whole count and resets it; the next fails on the non-blocking
  // descriptor and ends the loop.
  while (::read(fd_.Get(), &count, sizeof count) > 0) {
  }
}

void JoinDeviceThread(std::thread& thread, std::mutex& mu, bool& stop, const WakeFd& wake) {
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
  }
  // Signalled after the flag is set, so the woken loop finds it; mu is already free, so the loop
  // can lock it while join waits.
  wake.Signal();
  thread.join();
}

void StartDeviceThread(std::thread& thread, std::string& lastError, std::function<void()> loop,
                       std::function<void(const std::string&)> failed) {
  if (thread.joinable()) {
    if (lastError.empty()) return;  // it runs
    // It has recorded why it stopped and is leaving, or has left.
    thread.join();
  }
  lastError.clear();
  thread = std::thread([loop = std::move(loop), failed = std::move(failed)] {
    std::string why;
    try {
      loop();
      return;
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
      why = "unknown exception";
    }
    // An empty message would make the next start take the ended thread for a running one.
    if (why.empty()) why = "exception without a message";
    // Whoever runs the simulator learns why the device no longer answers.
    std::fprintf(stderr, "kelvarn-sim: a simulated device stopped: %s\n", why.c_str());
    failed(why);
  });
}

}  // namespace sim
