/*
 * Blocks in one poll on the line, the run's stop event and the process wake descriptor, then tells
 * which ended it.
 */
#include "isp/LoaderLine.h"

#include <cerrno>
#include <poll.h>

#include "platform/Interruption.h"
#include "platform/StopEvent.h"

bool WaitForLoaderLine(int fd, int timeoutMs, const StopEvent* stop, bool* stopped) {
    *stopped = false;
    // poll ignores an entry with a negative descriptor, so a missing stop event or line simply
    // never fires.
    pollfd fds[3] = {{fd, POLLIN, 0},
                     {stop ? stop->fd() : -1, POLLIN, 0},
                     {interruption::WakeFd(), POLLIN, 0}};
    for (;;) {
        if (interruption::Requested() || (stop && stop->Raised())) {
            *stopped = true;
            return false;
        }
        const int r = ::poll(fds, 3, timeoutMs < 0 ? 0 : timeoutMs);
        if (r < 0 && errno == EINTR) continue;  // a signal: look at the stop again
        if (r <= 0) return false;
        if (fds[1].revents || fds[2].revents) continue;
        // A hang-up or error counts as readable too, so the caller's read meets it.
        return fds[0].revents != 0;
    }
}
