#pragma once
// A stop asked for from outside (Ctrl-C, a terminal hang-up, a kill): once asked, no
// further byte goes to a device and every wait returns at once, so the running
// operation unwinds at its next wait and the program can close everything it holds.
#include <poll.h>

namespace interruption {

// Installs the handlers of SIGINT, SIGTERM and SIGHUP. The first signal asks for the
// stop; a second one ends the process at once with status 130.
void InstallSignalHandlers();

// Asks for the stop (what the handlers do; callable from a signal handler).
void Request(int signal = 0);
bool Requested();
// Forgets the stop, for a program that goes on afterwards (a test that stopped a
// window's operation goes on with the next).
void Clear();
// The signal that asked for it (0 when asked from code).
int Signal();
// A descriptor that turns readable once the stop is asked for (-1 before the
// handlers or the first request made it), for event loops to watch.
int WakeFd();

// A serial port held in exclusive mode (TIOCEXCL) while it is open. A pseudo-terminal
// keeps that mode after its last close for as long as its other side is open, so a
// second signal, which ends the process at once, first takes the mode back from
// every port still held and closes it: another program can open the port at once.
// Async-signal-safe; at most a few ports at a time are held (the rest are left to
// the normal close).
void HoldExclusivePort(int fd);
// The port is being closed by its owner, who gives the mode back itself.
void ReleaseExclusivePort(int fd);

// poll() on one descriptor (a negative fd waits only for the time) that also returns
// once the stop is asked for; then the result is 0 and nothing is ready.
int Poll(pollfd& pfd, int timeoutMs);

}  // namespace interruption
