// The start of a command upload: the start command, after which the device leaves
// its application, and the link taken to the device's upload rate.
#include <QLineEdit>

#include "app/TForm1.h"
#include "isp/LoaderFamilies.h"
#include "isp/UploadRun.h"
#include "isp/UploadTiming.h"
#include "toolkit/Pause.h"
#include "toolkit/TRadioGroup.h"

namespace {
// This family restarts into its loader after the start command and is connected
// again; a device of it that shows no version text is already in its loader.
constexpr int kRestartingFamily = 41;
}  // namespace

bool TForm1::SendUploadStart(UploadRun& run) {
    if (run.model == kRestartingFamily && run.routing == UploadRouting::Direct) {
        Edit2->setText(QString());
        ReadVersion(1);
        if (Edit2->text().size() <= 1) {
            Pause(upload_timing::kModel41NoVersionMs);
            return true;
        }
    }

    int result = SendUploadStep(UploadStep::Start, run.routing, run.mode);
    if (StartResultIgnored(run.model)) result = 0;
    if (result < 0) {
        ShowNumberedFailure(result, "Target not response ", MsgIcon::Error);
        CloseUploadNcu();
        return false;
    }

    if (run.model == kRestartingFamily) {
        DisconnectLink();
        Pause(upload_timing::kModel41RestartMs);
        ConnectLink();
    } else if (!UploadKeepsLink() && !ReopenSerialLink(kUploadBaudItem)) {
        // Nothing more can reach the device; the update can be started again.
        CloseUploadNcu();
        return false;
    }
    if (!IsLoaderFamily(run.model)) Pause(upload_timing::kAfterStartMs);
    return true;
}
