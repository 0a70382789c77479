// The size step of a command upload, with its repetitions: the device prepares its
// flash for the announced length and may not answer the first time.
#include <QCheckBox>
#include <QProgressBar>

#include "app/TForm1.h"
#include "isp/UploadRun.h"
#include "isp/UploadTiming.h"
#include "toolkit/Pause.h"
#include "toolkit/TRadioGroup.h"

namespace {
// Older model-16 firmware takes the size command only as a model-8 device does.
constexpr int kFallbackFrom = 16;
constexpr int kFallbackTo = 8;
}  // namespace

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
        if (run.lastResult < 0 && repeats < upload_timing::kSizeRepeats) {
            ++repeats;
            continue;
        }
        repeats = 0;
        Pause(upload_timing::kAfterSizeMs);
        if (run.lastResult >= 0) break;
        if (run.model == kFallbackFrom && Model16Fallback == 0) {
            Model16Fallback = 1;
            FallbackModel = kFallbackFrom;
            rgModelSelect->SetItemIndex(kFallbackTo);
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
