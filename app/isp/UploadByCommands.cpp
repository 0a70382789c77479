// The command upload: the checks before anything is read or sent, then the image,
// the start, the size, the blocks and the end, and giving the link back.
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLineEdit>

#include "app/TForm1.h"
#include "isp/LoaderFamilies.h"
#include "app/isp/UploadRun.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/TCGauge.h"
#include "toolkit/TRadioGroup.h"
#include "toolkit/TStatusBar.h"

void TForm1::UploadByCommands() {
    const OperationScope op = OperationScope::Hold(Operation);
    UploadRun run;
    run.model = rgModelSelect->ItemIndex();
    if (run.model < 0) {
        ShowMessage("Select the Model first !", "ERROR", MsgIcon::Warning);
        return;
    }
    // Neither the retry count nor the gauge is part of this upload's display.
    Label7->hide();
    CGauge1->SetForeColor(Qt::blue);
    // A loader family comes here from the loader-based update, which has opened the
    // line itself.
    if (!IsLoaderFamily(run.model) && !RequireOpenLine()) return;
    if (Device_ID->text().isEmpty()) {
        ShowMessage("File name", "ERROR", MsgIcon::Error);
        CloseOperationNcu();
        return;
    }
    // Every step carries the address: one that is not a number is refused before
    // the image is read or anything goes to the device.
    uint32_t address = 0;
    if (!DeviceIdValue(&address)) {
        CloseOperationNcu();
        return;
    }
    StatusBar1->SetPanelText(0, QString());

    if (!PrepareUploadImage(run)) return;

    run.routing = UploadRoutingFor(RIZ_CheckBox->isChecked(), MTZ2000_CheckBox->isChecked(), NCU_CheckBox->isChecked());
    run.mode = run.routing == UploadRouting::Direct ? UploadModeFor(run.model) : 0;
    if (!SendUploadStart(run)) return;
    if (SendUploadSize(run)) SendUploadBlocks(run);
    FinishUpload(run);
}
