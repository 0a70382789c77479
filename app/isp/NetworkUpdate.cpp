// The network update from the window: the image file read and cut, the device's
// own information item read while the command link is still open, then the
// engine's update over NMUDP1 (the window restored by its host afterwards).
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <algorithm>
#include <cstring>

#include "app/TForm1.h"
#include "isp/EndMark.h"
#include "isp/UpdateDatagrams.h"
#include "platform/Settings.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TLabeledEdit.h"

bool TForm1::ReadNetworkImage(std::vector<uint8_t>* image, int32_t* length) {
    const ImageFile file = ImageOfUpdate();
    if (file.path.isEmpty()) {
        ShowMessage("File name", "ERROR", MsgIcon::Error);
        return false;
    }
    if (file.read == ImageFile::Read::OpenFailed) {
        ShowMessage("open file error", file.path, MsgIcon::Error);
        return false;
    }
    const qint64 size = file.size;
    if (size > static_cast<qint64>(kNetworkImageLimit)) {
        ShowMessage("File size over 512K byte", "ERROR", MsgIcon::Error);
        return false;
    }
    if (!file.Whole()) {
        ShowMessage("Read file data error !!!", "ERROR", MsgIcon::Error);
        return false;
    }
    // The whole file as it is, also a HEX file: the device takes raw images only.
    image->assign(kNetworkImageLimit, 0);
    std::copy(file.bytes.begin(), file.bytes.end(), image->begin());
    *length = static_cast<int32_t>(size);
    if (SelectIspArea(image->data(), length) == IspAreaChoice::Stop) return false;
    // Erased flash at the end is not sent.
    *length = static_cast<int32_t>(FindEndMark(image->data(), static_cast<size_t>(*length), kEndMarkRun));
    if (*length < static_cast<int32_t>(kMinimumImage)) {
        ShowMessage(EndMarkMessage(EndMarkResult::TooShort), "Error", MsgIcon::Error);
        return false;
    }
    return true;
}

bool TForm1::PrepareNetworkRequest(NetworkTransferRequest* request) {
    std::vector<uint8_t> image;
    int32_t length = 0;
    if (!ReadNetworkImage(&image, &length)) return false;
    request->infoItem.assign(UpdateLink.infoItem, UpdateLink.infoItem + std::min<size_t>(UpdateLink.infoLength, sizeof UpdateLink.infoItem));
    request->image.assign(image.begin(), image.begin() + length);
    request->confirmationCode = ConfirmationCodeFrom(settings::UpdateConfirmationCode().toLatin1().toStdString());
    request->caption = Edit1->text();
    return true;
}

int TForm1::NetworkUpdate() {
    const OperationScope op = OperationScope::Hold(Operation);
    std::optional<FirmwareUpdateRequest> request = UpdateRequestNow(UpdateRoute::NetworkUpdate);
    if (!request) return -1;
    // A device that already runs the expected version is asked, and nothing more:
    // its image is not even read.
    if (AskBeforeUpdate(*request)) {
        RunUpdateHere(*request);
        return 0;
    }
    if (!PrepareNetworkRequest(&request->network)) return -1;

    // The device's own information item replaces the file's: read while the link
    // to the device is still open, since the update closes it next.
    if (ISP_File_Mark_Pass->isChecked() && !ISP_File_Mark_Pass->isHidden()) {
        ReadVersion(1);
        if (VersionReplyKind == 2) {
            const size_t n = std::min<size_t>(DeviceInfoLength, sizeof UpdateLink.infoItem);
            std::memcpy(UpdateLink.infoItem, DeviceInfoRecord, n);
            UpdateLink.infoLength = static_cast<uint8_t>(n);
            request->network.infoItem.assign(UpdateLink.infoItem, UpdateLink.infoItem + n);
        }
    }
    RunUpdateHere(*request);
    return 0;
}
