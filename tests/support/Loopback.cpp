/*
 * Finds free loopback ports by letting the system pick one, and opens a link over TCP to a given
 * port.
 */
#include "support/Loopback.h"

#include <cstring>

#include "link/COM_Class.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A free port of the socket type on the loopback address (bound, then released).
uint16_t FreeLoopbackPort(int type) {
    const int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the system picks a free one; getsockname then tells which.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

}  // namespace

uint16_t ClosedLoopbackPort() { return FreeLoopbackPort(SOCK_STREAM); }

uint16_t FreeLoopbackUdpPort() { return FreeLoopbackPort(SOCK_DGRAM); }

int OpenLoopbackLink(COM_Class& link, uint16_t port) {
    // Open is given neither address nor port, so the link must hold them first.
    link.linkMode = LinkTcp;
    std::strcpy(link.ipAddress, "127.0.0.1");
    link.tcpPort = port;
    return link.Open(2000);
}
