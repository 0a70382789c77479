/*
 * Runs one store read on a worker thread and waits for it at most mostMs, in a nested event loop
 * on the application's thread or on a condition variable elsewhere. Both sides meet in a shared
 * Reading, whose mutex guards the result and the flags. A late worker is handed to LeaveRunning
 * and its result dropped.
 */
#include "record/BackgroundRead.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "record/ThreadsLeftRunning.h"

namespace record {
namespace {

struct Reading {
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    ReadResult result;
    QEventLoop* loop = nullptr;  // woken when the result is there; null once the caller stopped waiting
    bool leftRunning = false;    // the caller stopped waiting for good
};

}  // namespace

std::optional<ReadResult> ReadInBackground(const Location& where, const std::optional<Filter>& filter, int mostMs) {
    auto reading = std::make_shared<Reading>();
    // Captured by value, as the thread may outlive this call and its arguments.
    std::thread thread([reading, where, filter] {
        ReadResult r;
        {
            // The connection is opened, used and closed on this thread.
            std::unique_ptr<Store> store = OpenStore(where, &r.why);
            if (store && filter) r.entries = store->Read(*filter, &r.why);
            if (store && !filter) r.devices = store->Inventory(&r.why);
        }
        std::lock_guard<std::mutex> lock(reading->m);
        reading->result = std::move(r);
        reading->finished = true;
        reading->done.notify_all();
        // Queued, since the loop lives on another thread; posted under the lock, so the loop
        // cannot be destroyed first.
        if (reading->loop) QMetaObject::invokeMethod(reading->loop, &QEventLoop::quit, Qt::QueuedConnection);
        if (reading->leftRunning) LeftThreadEnded();
    });
    const auto finished = [&] {
        std::lock_guard<std::mutex> lock(reading->m);
        return reading->finished;
    };
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        // The window keeps painting and answering meanwhile.
        QEventLoop loop;
        QTimer::singleShot(mostMs, &loop, &QEventLoop::quit);
        {
            std::lock_guard<std::mutex> lock(reading->m);
            reading->loop = &loop;
        }
        // Tested after the loop is registered: a worker that finished earlier saw null and posted
        // no quit.
        if (!finished()) loop.exec();
        std::lock_guard<std::mutex> lock(reading->m);
        reading->loop = nullptr;
    } else {
        std::unique_lock<std::mutex> lock(reading->m);
        reading->done.wait_for(lock, std::chrono::milliseconds(mostMs), [&] { return reading->finished; });
    }
    {
        std::lock_guard<std::mutex> lock(reading->m);
        // Decided under the worker's lock: it either finished in time, even just past mostMs, or
        // will see leftRunning and report its end.
        if (!reading->finished) {
            reading->leftRunning = true;
            LeaveRunning(std::move(thread));
            return std::nullopt;
        }
    }
    thread.join();
    std::lock_guard<std::mutex> lock(reading->m);
    return std::move(reading->result);
}

}  // namespace record
