#pragma once
// What every simulated device's own thread needs: an eventfd it polls beside its
// descriptors, so a test's call (new fault, bytes to send, Stop) wakes it at once,
// and a stop that raises the loop's flag, wakes it and joins.
#include <mutex>
#include <thread>

#include "sim/FdTransports.h"

namespace sim {

class WakeFd {
 public:
  WakeFd();  // throws std::runtime_error when no eventfd can be made
  int Get() const { return fd_.Get(); }
  void Signal() const;
  void Drain() const;  // after poll reported it readable

 private:
  UniqueFd fd_;
};

// Ends a device thread: sets *stop under mu, wakes the loop and joins it. The
// caller resets its state (and the flag) afterwards.
void JoinDeviceThread(std::thread& thread, std::mutex& mu, bool& stop, const WakeFd& wake);

}  // namespace sim
