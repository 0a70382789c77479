// The command upload from the window: the checks before anything is read or sent,
// the image, then the engine's update over the window's route.
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>

#include "isp/UploadTiming.h"
#include "app/TForm1.h"
#include "isp/CommandUpload.h"
#include "isp/LoaderFamilies.h"
#include "route/Route.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TCGauge.h"
#include "toolkit/TRadioGroup.h"
#include "toolkit/TStatusBar.h"

std::optional<CommandUploadRequest> TForm1::CommandUploadRequestNow() {
    CommandUploadRequest request;
    // Every step carries the address: one that is not a number is refused before
    // anything goes to the device.
    if (!DeviceIdValue(&request.deviceId)) return std::nullopt;
    request.model = rgModelSelect->ItemIndex();
    request.controllerAddress = static_cast<uint32_t>(std::max(RIZ_ID->currentIndex(), 0));
    request.mtz2000 = MTZ2000_CheckBox->isChecked();
    request.wifi = cbWiFi->isChecked();
    TakeUploadImage(request);
    return request;
}

void TForm1::TakeUploadImage(CommandUploadRequest& request) const {
    request.markFound = MarkFound;
    const size_t itemLength = std::min<size_t>(UpdateLink.infoLength, kFileInfoItemSize);
    request.fileInfo.assign(UpdateLink.infoItem, UpdateLink.infoItem + itemLength);
    const size_t length = std::min(static_cast<size_t>(std::max(ImageLength, 0)), ImageBuffer.size());
    request.image.assign(ImageBuffer.begin(), ImageBuffer.begin() + static_cast<std::ptrdiff_t>(length));
    request.filePath = Edit1->text();
    request.uploadName = UploadFileName;
    request.blockFailureCaption = Edit1->text();
}

void TForm1::UploadByCommands() {
    const OperationScope op = OperationScope::Hold(Operation);
    const int model = rgModelSelect->ItemIndex();
    if (model < 0) {
        ShowMessage("Select the Model first !", "ERROR", MsgIcon::Warning);
        return;
    }
    // Neither the retry count nor the gauge is part of this upload's display.
    Label7->hide();
    CGauge1->SetForeColor(Qt::blue);
    // A loader family comes here from the loader-based update, which has opened the
    // line itself.
    if (!IsLoaderFamily(model) && !RequireOpenLine()) return;
    if (Device_ID->text().isEmpty()) {
        ShowMessage("File name", "ERROR", MsgIcon::Error);
        CloseOperationNcu();
        return;
    }
    // An address that is not a number is refused before the image is read.
    uint32_t address = 0;
    if (!DeviceIdValue(&address)) {
        CloseOperationNcu();
        return;
    }
    StatusBar1->SetPanelText(0, QString());

    if (!PrepareUploadImage(model)) return;
    std::optional<CommandUploadRequest> upload = CommandUploadRequestNow();
    std::optional<FirmwareUpdateRequest> request = upload ? UpdateRequestNow(UpdateRoute::CommandUpload) : std::nullopt;
    if (!request) {
        CloseOperationNcu();
        return;
    }
    request->upload = std::move(*upload);
    RunUpdateHere(*request);
}
