/*
 * Creates the descriptors through which a simulated device is reached: a pseudo-terminal pair, or
 * a loopback listener and its clients. Setup calls that fail throw with the errno text, while
 * accepting a client reports failure by an empty descriptor. All of them are non-blocking and
 * close on exec.
 */
#include "sim/FdTransports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sim {
namespace {

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void MakeRaw(int fd, const char* what) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) Fail(what);
  cfmakeraw(&t);
  // One byte is enough to complete a read, and no timer runs.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) Fail(what);
}

}  // namespace

void SetNonBlocking(int fd) {
  // Reads the flags first, so the others that are set survive.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) Fail("fcntl(O_NONBLOCK)");
}

PseudoTerminal OpenPseudoTerminal() {
  PseudoTerminal pty;
  pty.master.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.master) Fail("posix_openpt");
  if (grantpt(pty.master.Get()) != 0) Fail("grantpt");
  if (unlockpt(pty.master.Get()) != 0) Fail("unlockpt");
  char name[256];
  if (ptsname_r(pty.master.Get(), name, sizeof name) != 0) Fail("ptsname_r");
  pty.slavePath = name;
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the simulator's process.
  pty.slave.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!pty.slave) Fail("open pseudo-terminal slave");
  MakeRaw(pty.slave.Get(), "tcsetattr(slave)");
  SetNonBlocking(pty.master.Get());
  return pty;
}

TcpListener ListenOnLoopback(uint16_t port) {
  TcpListener l;
  l.fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!l.fd) Fail("socket");
  const int one = 1;
  // Lets a fixed port be bound again while old connections on it linger in TIME_WAIT.
  setsockopt(l.fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(l.fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail("bind 127.0.0.1");
  if (::listen(l.fd.Get(), 4) != 0) Fail("listen");
  // With port 0 the kernel chooses at bind, so the real number has to be read back.
  socklen_t len = sizeof a;
  if (::getsockname(l.fd.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) Fail("getsockname");
  l.port = ntohs(a.sin_port);
  return l;
}

UniqueFd AcceptClient(int listenFd) {
  UniqueFd c(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  // Every accept failure ends here, not just an empty queue, and none throws.
  if (!c) return c;
  const int one = 1;
  setsockopt(c.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return c;
}

}  // namespace sim
