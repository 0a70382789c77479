#pragma once
#include <cstdint>
// A loopback TCP port on which nothing listens (bound, then released), for the
// "connection refused" cases.
uint16_t ClosedLoopbackPort();

class COM_Class;
// Opens `link` as a TCP connection to 127.0.0.1:port; the link's Open result.
int OpenLoopbackLink(COM_Class& link, uint16_t port);

// A free UDP port on the loopback address (bound, then released).
uint16_t FreeLoopbackUdpPort();
