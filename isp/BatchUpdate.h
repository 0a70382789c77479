#pragma once
// Updating a list of devices one after another over one connection: the same
// update for each Device ID in turn, with the image checked once before the first.
// One device's failure does not stop the batch; a lost link fails the device in
// progress with its reason, and the connection is made again before the next one.
// A stop request, or an image file that changed under the batch, starts no further
// device; the one in progress always ends first, and the rest are reported as not
// tried.
//
// A device whose update failed for a transient reason (no answer, a lost link, a
// time-out) may be tried again, the link connected afresh first; a refusal (a file
// the device does not take, a device that said no, another device at the address)
// never is: it would only fail the same way. After a set number of failed devices
// no new one is started.
//
// What one device's update is (command upload, loader-based update) and how the
// link is connected belong to the front end: the window's update button, run by the
// window or by zentrup-cli. The batch decides the order, what each device's result
// says, and when to go on.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "route/OperationHost.h"

// What one device's update gave.
struct DeviceUpdateOutcome {
    bool updated = false;   // the image went through, its verdict passed and no failure was shown
    QString said;           // the status text, or the box that told the failure
    QString linkLost;       // why the link is gone, when the failure says so; "" otherwise
    bool skipped = false;   // it already ran the expected version: nothing was sent
    QString versionBefore, versionAfter;  // as F/W VER shows them ("" unknown)
    QString verdict;        // the verification's verdict ("" when it did not run)
    std::optional<int> linkResult;  // the link's result number, when the failure came from the link
    bool imageTaken = false;        // the device took the whole image (what failed came after it)
};

// Whether a failure with the link's result `linkCode` is transient: the device did
// not answer in time, or the link or connection went away.
bool TransientLinkFailure(int linkCode);

// Whether another attempt at a device that failed so may go through: a transient
// failure of the link before the device took the image, or a link that could not
// be connected (`reached` false). Never once the device holds the image: a silent
// device then is the verdict's, and a link lost in the Initialize that follows
// would send the whole image again for nothing.
bool WorthAnotherAttempt(const DeviceUpdateOutcome& outcome, bool reached);

struct BatchOptions {
    int retries = 0;        // further attempts for a transiently failed device
    int maxFailures = 0;    // no new device after this many failed ones (0: no limit)
};

// A device's result: OK (updated, and verified or verification off), FAILED,
// SKIPPED (already current; counts as succeeded) or NOT-TRIED (the batch stopped
// before it).
enum class BatchResult { Ok, Failed, Skipped, NotTried };
// "OK", "FAILED", "SKIPPED", "NOT-TRIED".
QString BatchResultName(BatchResult result);

// The result line of one device.
struct BatchDeviceResult {
    uint32_t id = 0;
    BatchResult result = BatchResult::NotTried;
    QString said;           // with " (link lost: <reason>)" when the link went
    QString versionBefore, versionAfter, verdict;
    bool Succeeded() const { return result == BatchResult::Ok || result == BatchResult::Skipped; }
};

class BatchHost : public virtual op::Host {
public:
    // The image file still holds the bytes that were checked.
    virtual bool ImageUnchanged() = 0;
    // Said when it no longer does; nothing further is updated.
    virtual void ImageChanged() = 0;
    // The next device's turn begins (before its link is looked at).
    virtual void BeginDevice(uint32_t id) = 0;
    virtual bool LinkConnected() = 0;
    // Connect when the link is down, disconnect a link that was lost.
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual DeviceUpdateOutcome UpdateDevice(uint32_t id) = 0;
    // The link could not be connected for this device: what was said about it.
    virtual DeviceUpdateOutcome DeviceNotReached(uint32_t id) = 0;
    // Each device's result, as it ends; after a stop, each device not tried.
    virtual void DeviceDone(const BatchDeviceResult& result) = 0;
    // The device failed transiently and is tried again (`attempt` counts from 2).
    virtual void Retrying(uint32_t /*id*/, int /*attempt*/, const QString& /*why*/) {}
    // The failure limit is reached: no further device is started.
    virtual void FailureLimitReached(size_t /*failures*/) {}
};

struct BatchSummary {
    size_t succeeded = 0;   // updated or skipped
    size_t skipped = 0;
    size_t total = 0;
    size_t done = 0;        // devices that were tried
    size_t retries = 0;     // further attempts made, over all devices
    bool failureLimitReached = false;
    bool AllSucceeded() const { return succeeded == total; }
};

BatchSummary RunBatchUpdate(const std::vector<uint32_t>& ids, BatchHost& host, BatchOptions options = {});
