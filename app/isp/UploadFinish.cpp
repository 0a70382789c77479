// The common end of a command upload: the unit's connection closed, the model
// selection of a size fallback restored, the link given back at the user's rate,
// and the device initialized when that is ticked and the upload succeeded.
#include <QCheckBox>
#include <QComboBox>

#include "app/TForm1.h"
#include "isp/UploadTiming.h"
#include "platform/Pause.h"
#include "toolkit/TRadioGroup.h"

void TForm1::FinishUpload(bool succeeded) {
    UpdateSucceeded = succeeded;
    CloseOperationNcu();
    if (Model16Fallback == 1) {
        rgModelSelect->SetItemIndex(FallbackModel);
        Model16Fallback = 0;
        FallbackModel = 255;
    }
    if (!UploadKeepsLink()) ReopenSerialLink(ComboBox4->currentIndex());
    if (succeeded && !cb_Initialize_CheckBox->isHidden() && cb_Initialize_CheckBox->isChecked()) {
        ShowStatusText("ROM Updata OK.");
        // The new firmware starts before it takes a command.
        Pause(upload_timing::kBeforeInitializeMs);
        InitDevice();
    }
}
