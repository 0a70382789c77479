#pragma once
// The command upload as one operation: the start step (after which the device
// leaves its application), the size step with its repetitions, the image in
// numbered blocks and the end step. Steps to the device itself go over the session's
// link in the family's command form; relayed steps go by the route. The operation
// holds everything it works on, so two uploads on two links can run at once.
//
// What belongs to the surroundings comes through CommandUploadHost: reading the
// version of a restarting family, taking the link to the upload rate and back,
// showing the family that a size fallback tries.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "isp/UploadBlocks.h"
#include "isp/UploadEncoding.h"
#include "link/ResultCodes.h"
#include "route/OperationHost.h"

class COM_Class;
namespace route {
class Route;
}

struct CommandUploadRequest {
    int model = -1;                 // the family chosen
    uint32_t deviceId = 0;
    uint32_t controllerAddress = 0; // the controller's number, through a controller
    bool mtz2000 = false;           // the controller is an MTZ2000
    bool wifi = false;              // the WiFi reader family's block size
    uint8_t markFound = 0;          // the image had a mark block
    std::vector<uint8_t> fileInfo;  // the start step's information item
    std::vector<uint8_t> image;     // the bytes to send (ISP area and end-mark cut taken)
    QString filePath;               // the family with named uploads files it under this name
    QByteArray uploadName;          // the name from before; the size step builds the new one
    QString blockFailureCaption;    // caption of a direct block failure's box (the file's path)
};

class CommandUploadHost : public virtual op::Host {
public:
    // A restarting family on a direct route: whether its device sits in its loader
    // already (it shows no version text), so that the start step is left out.
    virtual bool DeviceInLoader() { return false; }
    // A restarting family is connected again after the start step (the link was
    // given up and the device has had its time to restart).
    virtual void Reconnect() {}
    // After the start step of the other families: the link moves to the rate the
    // device listens at while it takes an image. False when nothing can reach the
    // device any more (said to the person already).
    virtual bool TakeUploadRate() { return true; }
    // The link is given up: after a size step that failed for good, and after the
    // end step of a restarting family.
    virtual void DropLink() {}
    // The size step is tried once more as the devices of `model` take it.
    virtual void SizeFallback(int /*model*/) {}
    // The size step is about to go out: the upload's progress becomes visible.
    virtual void BeginProgress() {}
    // The device took the size and readied its flash; the first block goes out
    // now. From here on a failed upload may leave a partial image.
    virtual void BlocksBegin() {}
};

// The name record of a named upload, built afresh at every size attempt. A name
// too long for the device is said in a box; no name travels then, not even an
// older one. False in that case.
bool BuildUploadNameRecord(op::Host& host, const QString& path, uint32_t imageLength, QByteArray* name,
                           std::vector<uint8_t>* record);

class CommandUpload {
public:
    // The steps to the device itself go over the route's link, the relayed ones by
    // the route.
    CommandUpload(route::Route& route, CommandUploadHost& host, CommandUploadRequest request);

    enum class Outcome {
        NotStarted,  // the start step failed or the link was lost after it
        Failed,      // the size, a block or the end step failed (the box shown)
        Succeeded,   // every block and the end step went through
    };
    Outcome Run();

    // One step alone, by the request's route (the start, size and end steps take
    // no arguments but the size step's image length).
    Result SendStep(UploadStep step, const UploadStepArgs& args = {}) { return Step(step, routing_, args); }

    Result LastResult() const { return lastResult_; }
    // The family the size fallback switched to, -1 when none.
    int FallbackFamily() const { return fallbackFamily_; }
    // The name and name record the last size step built (named uploads).
    const QByteArray& UploadName() const { return request_.uploadName; }
    const std::vector<uint8_t>& NameRecord() const { return nameRecord_; }

private:
    bool Start();
    bool Size();
    bool Blocks();
    Result Step(UploadStep step, UploadRouting routing, const UploadStepArgs& args = {});

    COM_Class& link_;
    route::Route& route_;
    CommandUploadHost& host_;
    CommandUploadRequest request_;
    UploadRouting routing_;
    int mode_ = 0;                  // the direct command form
    int stepModel_;                 // the family the steps are encoded for
    int fallbackFamily_ = -1;
    uint32_t blockSize_ = kSmallUploadBlock;
    uint16_t blockCount_ = 0;
    Result lastResult_;
    std::vector<uint8_t> nameRecord_;
};
