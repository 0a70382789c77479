// The start of a command upload: the start command, after which the device leaves
// its application, and the link taken to the device's upload rate.
#include <QLineEdit>

#include "app/TForm1.h"
#include "ident/ModelFamilies.h"
#include "isp/LoaderFamilies.h"
#include "app/isp/UploadRun.h"
#include "isp/UploadTiming.h"
#include "toolkit/Pause.h"
#include "toolkit/TRadioGroup.h"

bool TForm1::SendUploadStart(UploadRun& run) {
    // A restarting family restarts into its loader after the start command and is
    // connected again; a device of it that shows no version text is already in its
    // loader.
    const bool restarts = families::Of(run.model).restartsOnCommand;
    if (restarts && run.routing == UploadRouting::Direct) {
        Edit2->setText(QString());
        ReadVersion(1);
        if (Edit2->text().size() <= 1) {
            Pause(upload_timing::kModel41NoVersionMs);
            return true;
        }
    }

    Result result = SendUploadStep(UploadStep::Start, run.routing, run.mode);
    if (StartResultIgnored(run.model)) result.code = 0;
    if (result.Failed()) {
        ShowNumberedFailure(result, "Target not response ", MsgIcon::Error);
        CloseOperationNcu();
        return false;
    }

    if (restarts) {
        DisconnectLink();
        Pause(upload_timing::kModel41RestartMs);
        ConnectLink();
    } else if (!UploadKeepsLink() && !ReopenSerialLink(kUploadBaudItem)) {
        // Nothing more can reach the device; the update can be started again.
        CloseOperationNcu();
        return false;
    }
    if (!IsLoaderFamily(run.model)) Pause(upload_timing::kAfterStartMs);
    return true;
}
