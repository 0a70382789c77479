// The command upload from the window: the checks before anything is read or sent,
// the image, then the engine's upload over the window's route, and giving the link
// back.
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>

#include "isp/UploadTiming.h"
#include "app/TForm1.h"
#include "app/WindowHost.h"
#include "isp/CommandUpload.h"
#include "isp/LoaderFamilies.h"
#include "route/Route.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TCGauge.h"
#include "toolkit/TRadioGroup.h"
#include "toolkit/TStatusBar.h"

namespace {

// What the upload asks of the window: its version read, its link and the model
// selection a size fallback shows.
class WindowUploadHost : public CommandUploadHost, public WindowHost {
public:
    explicit WindowUploadHost(TForm1& form)
        : WindowHost(form, [&form](int percent) { form.ReportUpdateProgress(TForm1::UpdateStage::Image, percent); }) {}

    bool DeviceInLoader() override {
        form_.Edit2->setText(QString());
        form_.ReadVersion(1);
        return form_.Edit2->text().size() <= 1;
    }
    void Reconnect() override { form_.ConnectLink(); }
    bool TakeUploadRate() override { return form_.UploadKeepsLink() || form_.ReopenSerialLink(kUploadBaudItem); }
    void DropLink() override { form_.DisconnectLink(); }
    void SizeFallback(int model) override {
        form_.Model16Fallback = 1;
        form_.FallbackModel = static_cast<uint8_t>(form_.rgModelSelect->ItemIndex());
        form_.rgModelSelect->SetItemIndex(model);
    }
    void BeginProgress() override { form_.ProgressBar1->show(); }
    void BlocksBegin() override { form_.UpdateImageSent = true; }
};

}  // namespace

std::optional<CommandUploadRequest> TForm1::CommandUploadRequestNow() {
    CommandUploadRequest request;
    // Every step carries the address: one that is not a number is refused before
    // anything goes to the device.
    if (!DeviceIdValue(&request.deviceId)) return std::nullopt;
    request.model = rgModelSelect->ItemIndex();
    request.controllerAddress = static_cast<uint32_t>(std::max(RIZ_ID->currentIndex(), 0));
    request.mtz2000 = MTZ2000_CheckBox->isChecked();
    request.wifi = cbWiFi->isChecked();
    request.markFound = MarkFound;
    const size_t itemLength = std::min<size_t>(FileInfoLength, kFileInfoItemSize);
    request.fileInfo.assign(FileInfoItem, FileInfoItem + itemLength);
    const size_t length = std::min(static_cast<size_t>(std::max(ImageLength, 0)), ImageBuffer.size());
    request.image.assign(ImageBuffer.begin(), ImageBuffer.begin() + static_cast<std::ptrdiff_t>(length));
    request.filePath = Edit1->text();
    request.uploadName = UploadFileName;
    request.blockFailureCaption = Edit1->text();
    return request;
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
    std::optional<CommandUploadRequest> request = CommandUploadRequestNow();
    if (!request) {
        CloseOperationNcu();
        return;
    }
    // The file is taken: a device that already runs the expected version is asked,
    // and nothing more. (After a loader's hand-over this was decided before it.)
    if (!Verification.Started() && !BeginUpdateVerification()) {
        CloseOperationNcu();
        return;
    }

    WindowUploadHost host(*this);
    const std::unique_ptr<route::Route> route = RouteNow();
    CommandUpload upload(*route, host, std::move(*request));
    const CommandUpload::Outcome outcome = upload.Run();
    UploadFileName = upload.UploadName();
    NameRecord = upload.NameRecord();
    if (outcome == CommandUpload::Outcome::NotStarted) return;
    FinishUpload(outcome == CommandUpload::Outcome::Succeeded);
}
