/*
 * Keeps one atomic count of detached threads, so ending threads and the code asking for it need no
 * lock.
 */
#include "record/ThreadsLeftRunning.h"

#include <atomic>

#include "record/ServiceRecord.h"

namespace record {
namespace {
std::atomic<int> g_leftRunning{0};
}  // namespace

void LeaveRunning(std::thread&& thread) {
    thread.detach();
    ++g_leftRunning;
}

void LeftThreadEnded() { --g_leftRunning; }

int WritersLeftRunning() { return g_leftRunning.load(); }

}  // namespace record
