/*
 * Blocks the calling thread for a scaled time that a stop request cuts short, and separately runs
 * pending Qt events.
 */
#include "platform/Pause.h"

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <poll.h>

#include "platform/Interruption.h"

namespace {
std::atomic<double> g_scale{1.0};
}

void SetPauseScale(double factor) { g_scale = factor < 0 ? 0 : factor; }
double PauseScale() { return g_scale; }

void Pause(int milliseconds) {
    if (milliseconds <= 0) return;
    using Clock = std::chrono::steady_clock;
    // Pause(1500) at scale 0.5 waits 750 ms; at scale 0 the end is already reached and the loop
    // returns at once.
    const long long ns = static_cast<long long>(milliseconds * g_scale.load() * 1e6);
    const auto end = Clock::now() + std::chrono::nanoseconds(ns);
    // Waits on the stop's wake-up too: a stop ends a pause at once.
    pollfd wake{interruption::WakeFd(), POLLIN, 0};
    for (;;) {
        // Recomputed from the fixed end each round, so a wake-up by a signal does not lengthen the
        // pause.
        const long long left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - Clock::now()).count();
        if (left <= 0 || interruption::Requested()) return;
        timespec ts{static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
        ::ppoll(&wake, 1, &ts, nullptr);
    }
}

void ProcessMessages() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}
