#pragma once
// The event thread of an open port: it waits in poll for what the port does (bytes
// arriving, the event character, the output running empty, breaks and line errors,
// and through ModemLineWatcher the modem-status lines), and hands each event to the
// user-interface thread, waiting until the handler there has run. It takes no lock
// of the component and never touches its settings.
//
// Stopping: Detach() empties the callback and wakes every wait of the thread, its
// wait for the user-interface thread included, so a thread blocked in a hand-off
// ends without the user-interface thread running anything. A hand-off still queued
// on the user-interface thread finds the callback empty and does nothing, and is
// dropped unseen when the thread object goes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "comm/CommTypes.h"
#include "comm/ModemLineWatcher.h"
#include "comm/OutputDrainWatch.h"
#include "comm/SerialLineState.h"
#include "comm/WakePipe.h"

class QObject;
class SerialInputQueue;

class TCommEventThread {
public:
    using TCommSignal = std::function<void(TCommEventThread* Sender, unsigned long Mask)>;

    // Handle: the open port; Events: what to wait for; Input: the component's input
    // queue; UiContext: an object living on the user-interface thread, whose thread
    // runs the callback. Created stopped: set the callback, then Start().
    TCommEventThread(int Handle, unsigned long SuspendTime, TCommEventTypes Events,
                     SerialInputQueue& Input, QObject* UiContext);
    // Detaches, then waits for the thread to end (which never waits for the
    // user-interface thread).
    virtual ~TCommEventThread();
    TCommEventThread(const TCommEventThread&) = delete;
    TCommEventThread& operator=(const TCommEventThread&) = delete;

    void SetCallback(TCommSignal Callback);
    void Start();
    // Empties the callback and asks the thread to end; returns at once.
    void Detach();
    // Waits for the thread to end after Detach.
    void WaitFor();

    // The component wrote: report evTxEmpty once the output queue has drained.
    void NotifyWritten(unsigned byteTimeUs);
    // The component took bytes from the device itself (a read): their arrival and
    // any freed room in the queue are for the thread to look at.
    void NotifyInputTaken();

    unsigned long EventMask() const { return eventMask_.load(); }
    unsigned long SuspendTime() const { return suspendTime_; }

    // How often the thread's wait has returned, for whatever reason: an idle or held
    // port must not keep waking it.
    uint64_t WakeUps() const { return wakeUps_.load(); }
    // Stands in for the driver's count of bytes still to send (fd: the port). A
    // pseudo-terminal always reports 0, so a test gives a line whose output is held
    // this way. Call before Start().
    void SetOutputCounter(std::function<int(int fd)> Counter) { outputCount_ = std::move(Counter); }

protected:
    virtual void Execute();

private:
    struct HandOff;
    class Receiver;
    unsigned long WaitForPortEvent();
    void Synchronize(unsigned long mask);

    const int handle_;
    const unsigned long suspendTime_;  // kept for the component; no wait uses it
    const unsigned long waitMask_;     // CommEventBits of the events waited for
    SerialInputQueue& input_;
    std::unique_ptr<Receiver> receiver_;  // lives on the user-interface thread
    std::shared_ptr<HandOff> handOff_;
    std::atomic<unsigned long> eventMask_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> txWatch_{false};
    std::atomic<bool> txRestart_{false};  // a write since the last look at the output
    std::atomic<unsigned> byteTimeUs_{1000};
    std::atomic<uint64_t> wakeUps_{0};
    std::function<int(int)> outputCount_ = DeviceOutputCount;
    OutputDrainWatch drainWatch_;    // the thread's own
    int64_t nextDrainLookMs_ = 0;    // steady clock; the thread's own
    std::atomic<unsigned long> lineEvents_{0};
    WakePipe wake_;
    bool deviceGone_ = false;  // hung up or failed: only a stop request is waited for
    bool haveCounters_ = false;
    LineCounters counters_;
    ModemLineWatcher modemLines_;
    std::thread thread_;
};
