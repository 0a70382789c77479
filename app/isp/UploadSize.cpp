// The size step of a command upload, with its repetitions: the device prepares its
// flash for the announced length and may not answer the first time.
#include <QCheckBox>
#include <QProgressBar>

#include "app/TForm1.h"
#include "ident/ModelFamilies.h"
#include "app/isp/UploadRun.h"
#include "isp/UploadTiming.h"
#include "toolkit/Pause.h"
#include "toolkit/TRadioGroup.h"

bool TForm1::SendUploadSize(UploadRun& run) {
    UploadStepArgs size;
    int repeats = 0;
    bool haveResult = false;  // the fallback's own send is judged without a new one
    for (;;) {
        if (!haveResult) {
            ProgressBar1->show();
            run.blockSize = UploadBlockSize(run.model, cbWiFi->isChecked());
            run.blockCount = UploadBlockCount(static_cast<uint32_t>(ImageLength), run.blockSize);
            Pause(upload_timing::kBeforeSizeMs);
            size.imageLength = static_cast<uint32_t>(ImageLength);
            run.lastResult = SendUploadStep(UploadStep::Size, run.routing, run.mode, size);
        }
        haveResult = false;
        if (run.lastResult.Failed() && repeats < upload_timing::kSizeRepeats) {
            ++repeats;
            continue;
        }
        repeats = 0;
        Pause(upload_timing::kAfterSizeMs);
        if (!run.lastResult.Failed()) break;
        // Older firmware of some families takes the size command only as another
        // family's devices do: that family is selected for one more round.
        const int fallback = families::Of(run.model).sizeFallback;
        if (fallback >= 0 && Model16Fallback == 0) {
            Model16Fallback = 1;
            FallbackModel = static_cast<uint8_t>(run.model);
            rgModelSelect->SetItemIndex(fallback);
            size.imageLength = static_cast<uint32_t>(ImageLength);
            run.lastResult = SendUploadStep(UploadStep::Size, UploadRouting::Direct, run.mode, size);
            haveResult = true;
            continue;
        }
        DisconnectLink();
        ShowNumberedFailure(run.lastResult, "upload file header error", MsgIcon::Error);
        return false;
    }
    Pause(upload_timing::kAfterGoodSizeMs);
    return true;
}
