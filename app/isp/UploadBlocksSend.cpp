// The image in numbered blocks, each tried up to three times, and the end step.
#include <QLineEdit>

#include "app/TForm1.h"
#include "ident/ModelFamilies.h"
#include "app/isp/UploadRun.h"
#include "isp/UploadTiming.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/Pause.h"
#include "toolkit/TRadioGroup.h"

// Sends ImageBuffer block by block through SendUploadStep, then the end step, with the routing and
// mode held in run. A block that fails on every attempt stops the loop and the end step is not
// sent. run.succeeded is set only once the end step has gone through.
void TForm1::SendUploadBlocks(UploadRun& run) {
    const uint32_t length = static_cast<uint32_t>(ImageLength);
    uint32_t offset = 0;
    bool allSent = true;
    for (uint32_t i = 0; i < run.blockCount; ++i) {
        Pause(upload_timing::kBeforeBlockMs);
        UploadStepArgs block;
        block.blockNumber = static_cast<uint16_t>(i);
        block.offset = offset;
        block.length = UploadBlockLength(length, offset, run.blockSize);
        block.bytes = ImageBuffer.data() + offset;
        for (int attempt = 0; attempt < upload_timing::kBlockAttempts; ++attempt) {
            // A retry sends the same number, offset and bytes; a later success overwrites the
            // earlier failure in lastResult.
            run.lastResult = SendUploadStep(UploadStep::Block, run.routing, run.mode, block);
            if (!run.lastResult.Failed()) break;
            // A relay has waited for the device already.
            if (run.routing == UploadRouting::Direct) Pause(upload_timing::kAfterFailedBlockMs);
        }
        if (run.lastResult.Failed()) {
            ShowMessage("upload file data error", run.routing == UploadRouting::Direct ? Edit1->text() : "ERROR",
                        MsgIcon::Error);
            if (run.routing != UploadRouting::Direct) CloseOperationNcu();
            allSent = false;
            break;
        }
        // Moves on only after a block went through, so the next one starts where this one ended.
        offset += block.length;
        ReportUpdateProgress(UpdateStage::Image, UploadProgress(i + 1, run.blockCount));
        ProcessMessages();
    }

    if (allSent) {
        ReportUpdateProgress(UpdateStage::Image, 100);
        Pause(upload_timing::kBeforeEndMs);
        run.lastResult = SendUploadStep(UploadStep::End, run.routing, run.mode);
        // A restarting family leaves its loader after the end step.
        if (families::Of(run.model).restartsOnCommand) DisconnectLink();
    }
    // After a broken-off loop this is still the failed block's result, so the numbered box follows
    // that block's own message.
    if (run.lastResult.Failed()) {
        ShowNumberedFailure(run.lastResult, "Upload error!", MsgIcon::Error);
    } else {
        ShowStatusText("ROM Updata OK.");
        run.succeeded = true;
    }
    ProcessMessages();
}
