#include "isp/CommandUpload.h"

#include "ident/ModelFamilies.h"
#include "isp/LoaderFamilies.h"
#include "isp/NameRecord.h"
#include "isp/UploadTiming.h"
#include "link/COM_Class.h"
#include "route/Route.h"

bool BuildUploadNameRecord(op::Host& host, const QString& path, uint32_t imageLength, QByteArray* name,
                           std::vector<uint8_t>* record) {
    UploadName built;
    std::optional<std::vector<uint8_t>> bytes = NameRecordFor(path, imageLength, &built);
    if (!bytes) {
        name->clear();
        record->clear();
        host.Box("file name too long", built.text, MsgIcon::Error);
        return false;
    }
    *name = built.bytes;
    *record = std::move(*bytes);
    return true;
}

CommandUpload::CommandUpload(route::Route& route, CommandUploadHost& host, CommandUploadRequest request)
    : link_(route.link()),
      route_(route),
      host_(host),
      request_(std::move(request)),
      routing_(UploadRoutingOf(route.kind())),
      stepModel_(request_.model) {
    mode_ = routing_ == UploadRouting::Direct ? UploadModeFor(request_.model) : 0;
}

CommandUpload::Outcome CommandUpload::Run() {
    if (!Start()) return Outcome::NotStarted;
    if (!Size() || !Blocks()) return Outcome::Failed;
    return Outcome::Succeeded;
}

bool CommandUpload::Start() {
    // A restarting family restarts into its loader after the start command and is
    // connected again; a device of it that shows no version text is already there.
    const bool restarts = families::Of(request_.model).restartsOnCommand;
    if (restarts && routing_ == UploadRouting::Direct && host_.DeviceInLoader()) {
        host_.Pause(upload_timing::kModel41NoVersionMs);
        return true;
    }

    Result result = Step(UploadStep::Start, routing_);
    if (StartResultIgnored(request_.model)) result.code = 0;
    if (result.Failed()) {
        host_.NumberedFailure(result, "Target not response ", MsgIcon::Error);
        route_.Release();
        return false;
    }
    if (restarts) {
        host_.DropLink();
        host_.Pause(upload_timing::kModel41RestartMs);
        host_.Reconnect();
    } else if (!host_.TakeUploadRate()) {
        // Nothing more can reach the device; the update can be started again.
        route_.Release();
        return false;
    }
    if (!IsLoaderFamily(request_.model)) host_.Pause(upload_timing::kAfterStartMs);
    return true;
}

bool CommandUpload::Size() {
    // The device prepares its flash for the announced length and may not answer
    // the first time: the step is repeated before it counts as failed.
    const auto imageLength = static_cast<uint32_t>(request_.image.size());
    UploadStepArgs size;
    size.imageLength = imageLength;
    int repeats = 0;
    bool haveResult = false;  // the fallback's own send is judged without a new one
    for (;;) {
        if (!haveResult) {
            host_.BeginProgress();
            blockSize_ = UploadBlockSize(request_.model, request_.wifi);
            blockCount_ = UploadBlockCount(imageLength, blockSize_);
            host_.Pause(upload_timing::kBeforeSizeMs);
            lastResult_ = Step(UploadStep::Size, routing_, size);
        }
        haveResult = false;
        if (lastResult_.Failed() && repeats < upload_timing::kSizeRepeats) {
            ++repeats;
            continue;
        }
        repeats = 0;
        host_.Pause(upload_timing::kAfterSizeMs);
        if (!lastResult_.Failed()) break;
        // Older firmware of some families takes the size command only as another
        // family's devices do: that family is tried for one more round.
        const int fallback = families::Of(request_.model).sizeFallback;
        if (fallback >= 0 && fallbackFamily_ < 0) {
            fallbackFamily_ = fallback;
            stepModel_ = fallback;
            host_.SizeFallback(fallback);
            lastResult_ = Step(UploadStep::Size, UploadRouting::Direct, size);
            haveResult = true;
            continue;
        }
        host_.DropLink();
        host_.NumberedFailure(lastResult_, "upload file header error", MsgIcon::Error);
        return false;
    }
    host_.Pause(upload_timing::kAfterGoodSizeMs);
    return true;
}

bool CommandUpload::Blocks() {
    host_.BlocksBegin();
    const auto length = static_cast<uint32_t>(request_.image.size());
    const bool direct = routing_ == UploadRouting::Direct;
    uint32_t offset = 0;
    bool allSent = true;
    for (uint32_t i = 0; i < blockCount_; ++i) {
        host_.Pause(upload_timing::kBeforeBlockMs);
        UploadStepArgs block;
        block.blockNumber = static_cast<uint16_t>(i);
        block.offset = offset;
        block.length = UploadBlockLength(length, offset, blockSize_);
        block.bytes = request_.image.data() + offset;
        for (int attempt = 0; attempt < upload_timing::kBlockAttempts; ++attempt) {
            lastResult_ = Step(UploadStep::Block, routing_, block);
            if (!lastResult_.Failed()) break;
            // A relay has waited for the device already.
            if (direct) host_.Pause(upload_timing::kAfterFailedBlockMs);
        }
        if (lastResult_.Failed()) {
            host_.Box("upload file data error", direct ? request_.blockFailureCaption : "ERROR", MsgIcon::Error);
            if (!direct) route_.Release();
            allSent = false;
            break;
        }
        offset += block.length;
        host_.Progress(UploadProgress(i + 1, blockCount_));
        host_.Idle();
    }

    if (allSent) {
        host_.Progress(100);
        host_.Pause(upload_timing::kBeforeEndMs);
        lastResult_ = Step(UploadStep::End, routing_);
        // A restarting family leaves its loader after the end step.
        if (families::Of(request_.model).restartsOnCommand) host_.DropLink();
    }
    const bool succeeded = !lastResult_.Failed();
    if (succeeded)
        host_.Status("ROM Updata OK.");
    else
        host_.NumberedFailure(lastResult_, "Upload error!", MsgIcon::Error);
    host_.Idle();
    return succeeded;
}

Result CommandUpload::Step(UploadStep step, UploadRouting routing, const UploadStepArgs& args) {
    UploadContext context;
    context.deviceId = request_.deviceId;
    context.model = stepModel_;
    context.controllerAddress = request_.controllerAddress;
    context.mtz2000 = request_.mtz2000;
    context.markFound = request_.markFound;
    context.fileInfo = request_.fileInfo;
    if (routing == UploadRouting::Direct && families::Of(stepModel_).namedUpload) {
        // The name record is built afresh at every size attempt, with its box when
        // the name is too long (the step then goes out without data).
        if (step == UploadStep::Size) {
            BuildUploadNameRecord(host_, request_.filePath, args.imageLength, &request_.uploadName, &nameRecord_);
            context.nameRecord = nameRecord_;
        }
        context.uploadName.assign(request_.uploadName.begin(), request_.uploadName.end());
    }

    const UploadWire w = EncodeUploadStep(step, routing, mode_, context, args);
    const auto size = static_cast<uint32_t>(w.data.size());
    int32_t deviceError = 0;  // a WideFrame's own error number is not used by the upload
    switch (w.carrier) {
        case UploadWire::Nothing: return LinkResult(rc::OK);
        case UploadWire::Narrow:
            return LinkResult(link_.TransactNarrow(w.address, w.command, w.sub, size, w.data.data(), w.timeoutMs));
        case UploadWire::Wide:
            return LinkResult(
                link_.TransactWide(w.address, w.command, w.sub, size, w.data.data(), w.timeoutMs, &deviceError));
        case UploadWire::RawSend: return LinkResult(link_.SendRaw(size, w.data.data()));
        case UploadWire::RawWrite: return LinkResult(link_.WriteRaw(w.data.data(), size));
        case UploadWire::Controller:
        case UploadWire::Ncu: return route_.RelayBlock(w.data, {w.timeoutMs, w.timeoutSeconds}).result;
    }
    return LinkResult(rc::BadMode);
}
