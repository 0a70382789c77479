#include "ncu/NcuWaiting.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <poll.h>

#include "platform/SocketHelpers.h"
#include "platform/Ticks.h"
#include "toolkit/Pause.h"

uint32_t NcuSecondsToMs(uint32_t seconds) {
    const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
    return static_cast<uint32_t>(std::min<uint64_t>(ms, std::numeric_limits<int32_t>::max()));
}

void LiveWaitReadable(int fd, uint32_t msLeft) {
    ProcessMessages();
    sockets::WaitReadable(fd, static_cast<int>(std::min<uint32_t>(msLeft, kLiveSliceMs)));
}

void LiveWaitFor(uint32_t ms) {
    const uint32_t start = MillisecondTicks();
    for (;;) {
        ProcessMessages();
        const uint32_t spent = TickDistance(MillisecondTicks(), start);
        if (spent >= ms) return;
        const int slice = static_cast<int>(std::min<uint32_t>(ms - spent, kLiveSliceMs));
        ::poll(nullptr, 0, slice);
    }
}
