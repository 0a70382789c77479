/*
 * Plays the device end of a serial line on a pseudo-terminal pair. The constructor opens the
 * master, then the slave, and makes both raw, closing what it has opened before it throws. Send
 * and Receive work on the non-blocking master and poll against a steady-clock deadline. Close sets
 * both descriptors to -1, the value the other methods test for.
 */
#include "sim/SerialEventSource.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace sim {
namespace {

[[noreturn]] void Fail(const char* call) {
    throw std::runtime_error(std::string(call) + " failed: " + std::strerror(errno));
}

void MakeRaw(int fd, const char* what) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) Fail(what);
    cfmakeraw(&t);
    if (tcsetattr(fd, TCSANOW, &t) != 0) Fail(what);
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

SerialEventSource::SerialEventSource() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0) Fail("posix_openpt");
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        // Close may overwrite errno, so the cause is kept for Fail to report. The destructor does
        // not run when a constructor throws, hence the explicit Close.
        const int e = errno;
        Close();
        errno = e;
        Fail("grantpt/unlockpt/ptsname_r");
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0) {
        const int e = errno;
        Close();
        errno = e;
        Fail("open pseudo-terminal slave");
    }
    try {
        MakeRaw(slave_, "raw mode of the slave");
        MakeRaw(master_, "raw mode of the master");
    } catch (...) {
        Close();
        throw;
    }
}

SerialEventSource::~SerialEventSource() { Close(); }

bool SerialEventSource::Send(std::string_view bytes) {
    // The second covers the whole call; partial writes do not extend it.
    const int64_t deadline = NowMs() + 1000;
    while (!bytes.empty()) {
        if (master_ < 0) return false;
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const int64_t left = deadline - NowMs();
        if (left <= 0) return false;
        pollfd pfd{master_, POLLOUT, 0};
        ::poll(&pfd, 1, static_cast<int>(left));
    }
    return true;
}

std::string SerialEventSource::Receive(size_t atLeast, int timeoutMs) {
    std::string got;
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        char buf[512];
        const ssize_t n = master_ < 0 ? -1 : ::read(master_, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
            // Reads on until nothing is waiting, so the result can be longer than atLeast.
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Reached once the line has nothing more to read. A real error ends the wait early with
        // what has come; a would-block goes on to the poll.
        if (got.size() >= atLeast || master_ < 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return got;
        const int64_t left = deadline - NowMs();
        if (left <= 0) return got;
        pollfd pfd{master_, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left));
    }
}

termios SerialEventSource::LineSettings() const {
    // On the master, the terminal requests act on the slave: this is what the tool set.
    termios t{};
    // A closed device yields the zeroed structure.
    if (master_ >= 0) tcgetattr(master_, &t);
    return t;
}

bool SerialEventSource::SetLineSettings(const termios& settings) {
    return master_ >= 0 && tcsetattr(master_, TCSANOW, &settings) == 0;
}

void SerialEventSource::Close() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    // Makes a second call do nothing, such as the destructor's after an explicit Close.
    slave_ = -1;
    master_ = -1;
}

}  // namespace sim
