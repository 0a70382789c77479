#pragma once
#include <cstdint>
// A loopback TCP port on which nothing listens (bound, then released), for the
// "connection refused" cases.
uint16_t ClosedLoopbackPort();
