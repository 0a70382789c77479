#pragma once
// The window's loader-based update: the engine's run on a thread of its own, so the
// click returns and the window stays live while the device takes its loader. Its
// boxes, status texts and progress are shown on the window's thread, in the order
// the run gave them; once it has ended, Timer3's tick takes its outcome there.
#include <atomic>
#include <memory>
#include <thread>

#include "isp/LoaderLine.h"
#include "isp/LoaderUpdate.h"
#include "platform/StopEvent.h"

class TForm1;

class LoaderRunner {
public:
    explicit LoaderRunner(TForm1& form);
    // Stops the run and waits for its thread.
    ~LoaderRunner();
    LoaderRunner(const LoaderRunner&) = delete;
    LoaderRunner& operator=(const LoaderRunner&) = delete;

    // What the run's line watches for a stop.
    const StopEvent* StopSignal() const { return &stop_; }
    // Runs the update on `line` with `request`; `state` is the link's and must
    // outlive the run.
    void Start(std::unique_ptr<LoaderLine> line, LoaderUpdateRequest request, LoaderLinkState& state);
    LoaderLineKind Kind() const { return kind_; }
    // The serial port opened when the run started (a TCP line connects in the run).
    bool LineOpenAtStart() const { return lineOpenAtStart_; }
    // The run has ended on its thread; its outcome is there to take.
    bool Finished() const { return finished_.load(); }
    // Ends the run at its next wait or send and waits for it; then the outcome is final.
    void StopAndWait();
    const LoaderOutcome& Outcome() const { return outcome_; }
    // The window has begun its end state.
    bool ending = false;

private:
    class Host;
    TForm1& form_;
    StopEvent stop_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<LoaderLine> line_;
    LoaderUpdateRequest request_;
    LoaderLineKind kind_ = LoaderLineKind::Serial;
    bool lineOpenAtStart_ = false;
    LoaderOutcome outcome_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};
