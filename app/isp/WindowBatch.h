#pragma once
// The update of many devices on the window: the batch engine (isp/BatchUpdate.h)
// with each device's update as one press of the update button, its Device ID in
// Device_ID, on the window's route. The Bus page's "Update selected" and
// zentrup-cli's update --ids run this same thing; they differ only in what they
// do with each device's result and progress (the engine's DeviceDone, Retrying,
// ImageChanged and FailureLimitReached, and the window's UpdateProgress).
//
// The batch holds the one-operation guard from its start to its end, so nothing
// else starts between its devices; each device's update runs in a turn of its own
// inside that hold (OperationTurn), with its own verdict and its own service record.
// Waits run the event loop (the loader-based update runs on Timer3's ticks).
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/OperationGuard.h"
#include "isp/BatchUpdate.h"
#include "isp/UpdateRoute.h"

class QEventLoop;
class TForm1;
class DeviceBoxes;

// Runs `press` (the update button's handler) and then the event loop until the
// update it started has ended with every hand-over. True when the image went
// through and its verdict passed; false when the update failed or never began;
// nullopt when the loop was ended first (a stop from outside, the application
// quitting). `waiting` may give the loop more reasons to end.
std::optional<bool> PressAndWaitForUpdate(TForm1& form, const std::function<void()>& press,
                                          const std::function<void(QEventLoop&)>& waiting = {});

// The checks the update runs on Edit1's file before it talks to a device, run once
// before a batch's first device: false after the boxes of a file they refuse. What
// needs the device (its hardware version, its own information item) is checked by
// each device's update as always.
bool UpdateImageAccepted(TForm1& form, UpdateRoute route);

class WindowBatch : public BatchHost {
public:
    explicit WindowBatch(TForm1& form);
    ~WindowBatch() override;
    WindowBatch(const WindowBatch&) = delete;
    WindowBatch& operator=(const WindowBatch&) = delete;

    // Whether the update button can reach the listed devices on the window's route.
    enum class ListCheck {
        Accepted,
        NetworkUpdate,  // the network update reaches the one device at the IP address
        IdRefused,      // a relay or the boot loader cannot carry the highest ID (box shown)
    };
    ListCheck CheckList(const std::vector<uint32_t>& ids);

    // Takes the guard for the whole batch: false when another operation runs.
    bool Begin();
    // Reads Edit1's file, checks it once, then updates each device in turn (the
    // guard taken first when Begin was not called). nullopt when the file was
    // refused (its boxes shown) or another operation runs: no device was tried.
    std::optional<BatchSummary> Run(const std::vector<uint32_t>& ids, BatchOptions options);
    // The batch's guard is released (the controls get their states back).
    void End();

    // The engine's questions, answered on the window.
    bool ImageUnchanged() override;
    void BeginDevice(uint32_t id) override;
    bool LinkConnected() override;
    void Connect() override;
    void Disconnect() override;
    DeviceUpdateOutcome UpdateDevice(uint32_t id) override;
    DeviceUpdateOutcome DeviceNotReached(uint32_t id) override;
    // A stop from outside, or a device's wait that ended before its update did.
    bool StopRequested() const override;

    const QString& File() const { return file_; }
    // The image as it was read and checked before the first device.
    const QByteArray& Image() const { return image_; }

protected:
    // One device's update is about to be awaited in `loop`.
    virtual void Waiting(QEventLoop&) {}
    // For a person at the window: a box that only tells something (its one button
    // OK) during a device's update is not shown but becomes what that device's
    // result says, so the batch does not wait for a click after each failed device.
    // (A question that is the same for every device, the file's or Initialize's,
    // is asked once for the whole batch in every front end.)
    void AskOnlyWhatNeedsAnswering() { onlyWhatNeedsAnswering_ = true; }

    TForm1& form_;

private:
    DeviceUpdateOutcome Outcome(bool updated) const;

    OperationScope batch_;
    DeviceBoxes* boxes_ = nullptr;  // while Run runs
    std::vector<uint32_t> ids_;
    QString file_;
    QByteArray image_;
    bool abandoned_ = false;
    bool onlyWhatNeedsAnswering_ = false;
};
