/*
 * Sleeps for a scaled time and lets Qt handle pending events, the latter only when an application
 * object exists.
 */
#include "toolkit/Pause.h"

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <ctime>

namespace {
std::atomic<double> g_scale{1.0};
}

void SetPauseScale(double factor) { g_scale = factor < 0 ? 0 : factor; }
double PauseScale() { return g_scale; }

void Pause(int milliseconds) {
    if (milliseconds <= 0) return;
    long long ns = static_cast<long long>(milliseconds * g_scale.load() * 1e6);
    timespec ts{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    // nanosleep writes the unslept time back into ts, so after a signal only the rest is slept.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

void ProcessMessages() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}
