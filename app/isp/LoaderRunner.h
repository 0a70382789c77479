#pragma once
// The window's loader-based update: the engine's whole update (isp/FirmwareUpdate.h)
// on a thread of its own, so the click returns and the window stays live while the
// device takes its loader and then its image. What the update asks of the window
// (its boxes, the link given up and taken back, the questions to the device) is
// done on the window's thread while the update waits; status texts and progress
// are shown there in the order the update gave them. Once it has ended, Timer3's
// tick takes its outcome there.
#include <atomic>
#include <memory>
#include <thread>

#include "isp/FirmwareUpdate.h"
#include "isp/LoaderLine.h"
#include "isp/LoaderReply.h"
#include "platform/StopEvent.h"

class TForm1;
namespace route {
class Route;
}

class LoaderRunner {
public:
    explicit LoaderRunner(TForm1& form);
    // Stops the run and waits for its thread.
    ~LoaderRunner();
    LoaderRunner(const LoaderRunner&) = delete;
    LoaderRunner& operator=(const LoaderRunner&) = delete;

    // Runs the update `request` names over `route` (the window's link) and `line`,
    // the loader's line the window has taken over the port or address with; `state`
    // is the link's and must outlive the run.
    void Start(std::unique_ptr<route::Route> route, FirmwareUpdateRequest request, std::unique_ptr<LoaderLine> line,
               FirmwareLinkState& state);
    // What the run's line watches for a stop.
    std::shared_ptr<const StopEvent> StopSignal() const { return stop_; }
    LoaderLineKind Kind() const { return kind_; }
    // Whether the serial port opened when the loader's line took it over.
    bool LineOpenAtStart() const { return lineOpenAtStart_; }
    // The run has ended on its thread; its outcome is there to take.
    bool Finished() const { return finished_.load(); }
    // Ends the run at its next wait or send and waits for it; then the outcome is final.
    void StopAndWait();
    const FirmwareUpdateOutcome& Outcome() const { return outcome_; }
    // The window has begun its end state.
    bool ending = false;

private:
    class Host;
    TForm1& form_;
    std::shared_ptr<StopEvent> stop_ = std::make_shared<StopEvent>();
    std::unique_ptr<Host> host_;
    std::unique_ptr<route::Route> route_;
    FirmwareUpdateRequest request_;
    LoaderLineKind kind_ = LoaderLineKind::Serial;
    bool lineOpenAtStart_ = false;
    FirmwareUpdateOutcome outcome_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};
