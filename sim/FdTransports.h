#pragma once
// The two ways the tool reaches a simulated device on this machine: a pseudo-terminal
// standing in for a serial line, and a TCP listener on the loopback address standing
// in for a device on the network. Both hand out non-blocking descriptors; errors throw
// std::runtime_error naming the failed call.
#include <cstdint>
#include <string>

#include "platform/UniqueFd.h"

namespace sim {

using ::UniqueFd;

struct PseudoTerminal {
  UniqueFd master;  // the device's end
  // Held open by the simulator so the master never sees a hang-up while the tool has
  // the port closed (which would wake poll endlessly and lose queued bytes).
  UniqueFd slave;
  std::string slavePath;  // what the tool opens
};

// posix_openpt, grantpt, unlockpt; both ends in raw mode so no byte is translated.
PseudoTerminal OpenPseudoTerminal();

struct TcpListener {
  UniqueFd fd;
  uint16_t port = 0;
};

// Listens on 127.0.0.1 only; port 0 picks a free port.
TcpListener ListenOnLoopback(uint16_t port);

// Accepts one waiting client (non-blocking, TCP_NODELAY so split replies leave as
// separate segments); an invalid UniqueFd when none is waiting.
UniqueFd AcceptClient(int listenFd);

void SetNonBlocking(int fd);

}  // namespace sim
