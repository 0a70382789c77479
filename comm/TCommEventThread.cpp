#include "comm/TCommEventThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "comm/SerialInputQueue.h"

// What the thread and the queued hand-offs share; it outlives the thread object when
// a hand-off is still queued on the user-interface thread after Close.
struct TCommEventThread::HandOff {
    std::mutex mutex;
    std::condition_variable completed;
    TCommSignal callback;
    bool stopped = false;
    uint64_t posted = 0;
    uint64_t done = 0;
};

namespace {

// One hand-off, posted to the user-interface thread. Posting an event (rather than
// a queued call) keeps the hand-off's lifetime under Qt's event-queue lock.
class HandOffEvent : public QEvent {
public:
    static QEvent::Type TypeId() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    explicit HandOffEvent(std::function<void()> run) : QEvent(TypeId()), run_(std::move(run)) {}
    void Run() { run_(); }

private:
    std::function<void()> run_;
};

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

class TCommEventThread::Receiver : public QObject {
public:
    bool event(QEvent* e) override {
        // Pairs with the post: orders the event thread's making of the event before
        // its use here where a race detector can see it (Qt's own queue lock it cannot).
        { std::lock_guard<std::mutex> pairing(postLock); }
        if (e->type() != HandOffEvent::TypeId()) return QObject::event(e);
        static_cast<HandOffEvent*>(e)->Run();
        return true;
    }
    std::mutex postLock;
};

TCommEventThread::TCommEventThread(int Handle, unsigned long SuspendTime, TCommEventTypes Events,
                                   SerialInputQueue& Input, QObject* UiContext)
    : handle_(Handle),
      suspendTime_(SuspendTime),
      waitMask_(CommEventMask(Events)),
      input_(Input),
      receiver_(std::make_unique<Receiver>()),
      handOff_(std::make_shared<HandOff>()) {
    if (UiContext && receiver_->thread() != UiContext->thread()) receiver_->moveToThread(UiContext->thread());
}

TCommEventThread::~TCommEventThread() {
    Detach();
    WaitFor();
    // Drops the hand-offs still queued (this may run inside one of them: Qt allows an
    // object to be deleted from its own event handler).
    receiver_.reset();
}

void TCommEventThread::SetCallback(TCommSignal Callback) {
    std::lock_guard<std::mutex> lock(handOff_->mutex);
    handOff_->callback = std::move(Callback);
}

void TCommEventThread::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void TCommEventThread::Detach() {
    {
        std::lock_guard<std::mutex> lock(handOff_->mutex);
        handOff_->callback = nullptr;
        handOff_->stopped = true;
    }
    handOff_->completed.notify_all();
    stop_ = true;
    wake_.Signal();
}

void TCommEventThread::WaitFor() {
    // Never called on the thread itself: it runs no code of the component's users.
    if (thread_.joinable()) thread_.join();
}

void TCommEventThread::NotifyWritten(unsigned byteTimeUs) {
    byteTimeUs_ = byteTimeUs;
    txRestart_ = true;
    txWatch_ = true;
    wake_.Signal();
}

void TCommEventThread::NotifyInputTaken() { wake_.Signal(); }

void TCommEventThread::Execute() {
    haveCounters_ = ReadLineCounters(handle_, &counters_);
    modemLines_.Start(handle_, waitMask_, [this](unsigned long lineEvents) {
        lineEvents_ |= lineEvents;
        wake_.Signal();
    });
    while (!stop_) {
        const unsigned long mask = WaitForPortEvent();
        if (mask != 0 && !stop_) {
            eventMask_ = mask;
            Synchronize(mask);
        }
    }
    modemLines_.Stop();
    // The port drops what it still holds both ways when its event thread ends.
    tcflush(handle_, TCIOFLUSH);
    input_.Clear();
}

unsigned long TCommEventThread::WaitForPortEvent() {
    pollfd fds[2] = {{wake_.ReadFd(), POLLIN, 0}, {handle_, 0, 0}};
    nfds_t count = 1;
    if (!deviceGone_) {
        // A full queue takes no more: the device keeps the bytes until a read makes room.
        fds[1].events = input_.Full() ? 0 : POLLIN;
        count = 2;
    }
    int timeout = -1;
    if (txRestart_.exchange(false)) {
        drainWatch_.Restart(byteTimeUs_.load());
        nextDrainLookMs_ = 0;
    }
    if (txWatch_) {
        // No wait reports an empty output queue: look again when the bytes still
        // queued should have left the line, and seldom while the other side holds them.
        const int64_t now = NowMs();
        if (now >= nextDrainLookMs_) {
            const int queued = outputCount_(handle_);
            if (queued <= 0) {
                txWatch_ = false;
                return EvMaskTxEmpty & waitMask_;
            }
            nextDrainLookMs_ = now + drainWatch_.NextLookMs(queued);
        }
        timeout = static_cast<int>(std::max<int64_t>(nextDrainLookMs_ - now, 0));
    }
    const int ready = ::poll(fds, count, timeout);
    ++wakeUps_;
    if (ready < 0) return 0;  // a signal: wait again

    if (fds[0].revents & POLLIN) wake_.Clear();
    unsigned long mask = 0;
    if (count == 2) {
        if ((fds[1].revents & POLLIN) && input_.Drain(handle_) == SerialInputQueue::DrainResult::DeviceFailed)
            deviceGone_ = true;
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) deviceGone_ = true;
        // Breaks and line errors arrive with a byte; the driver counts them.
        LineCounters now;
        if (haveCounters_ && (fds[1].revents & POLLIN) && ReadLineCounters(handle_, &now)) {
            mask |= LineEventsBetween(counters_, now) & (EvMaskBreak | EvMaskError);
            counters_ = now;
        }
    }
    const SerialInputQueue::Arrivals arrived = input_.TakeArrivals();
    if (arrived.chars) mask |= EvMaskRxChar;
    if (arrived.eventChar) mask |= EvMaskRxFlag;
    mask |= lineEvents_.exchange(0);
    if (txWatch_ && outputCount_(handle_) <= 0) {
        txWatch_ = false;
        mask |= EvMaskTxEmpty;
    }
    return mask & waitMask_;
}

void TCommEventThread::Synchronize(unsigned long mask) {
    const std::shared_ptr<HandOff> handOff = handOff_;
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(handOff->mutex);
        if (handOff->stopped) return;
        ticket = ++handOff->posted;
    }
    TCommEventThread* sender = this;
    std::unique_lock<std::mutex> posting(receiver_->postLock);
    QCoreApplication::postEvent(receiver_.get(), new HandOffEvent([handOff, ticket, sender, mask] {
        TCommSignal callback;
        {
            std::lock_guard<std::mutex> lock(handOff->mutex);
            if (!handOff->stopped) callback = handOff->callback;
        }
        // The event thread goes on whatever the handler does, a throw included.
        struct Completion {
            HandOff& h;
            uint64_t ticket;
            ~Completion() {
                {
                    std::lock_guard<std::mutex> lock(h.mutex);
                    h.done = std::max(h.done, ticket);
                }
                h.completed.notify_all();
            }
        } completion{*handOff, ticket};
        // Detached since: the thread object may be gone; it is not touched.
        if (callback) callback(sender, mask);
    }));
    posting.unlock();
    std::unique_lock<std::mutex> lock(handOff->mutex);
    handOff->completed.wait(lock, [&] { return handOff->stopped || handOff->done >= ticket; });
}
