/*
 * Blocks in a local event loop until a condition holds or time runs out. A repeating timer asks
 * the condition again, and a single-shot timer ends the loop.
 */
#include "support/Waiting.h"

#include <QEventLoop>
#include <QTimer>

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    QEventLoop loop;
    bool held = false;
    QTimer recheck;
    recheck.setInterval(10);
    QObject::connect(&recheck, &QTimer::timeout, &loop, [&] {
        if (done()) {
            held = true;
            loop.quit();
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    recheck.start();
    deadline.start(timeoutMs);
    loop.exec();
    return held;
}
