#pragma once
// What every simulated device's own thread needs: an eventfd it polls beside its
// descriptors, so a test's call (new fault, bytes to send, Stop) wakes it at once,
// and a stop that raises the loop's flag, wakes it and joins.
#include <functional>
#include <mutex>
#include <string>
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

// Starts the device's loop on `thread` unless it runs there already; called with
// the device locked. An exception the loop lets out (a handler a test gave it that
// threw, a failed poll) ends this device's thread, not the whole program: `failed`
// gets its message on the device's thread, with nothing locked, and is to record it
// in lastError and close what the device had open, so its peer sees it go. A loop
// that ended so is joined here and started afresh; a start forgets the last error.
void StartDeviceThread(std::thread& thread, std::string& lastError, std::function<void()> loop,
                       std::function<void(const std::string&)> failed);

}  // namespace sim
