// The network update from the window: the image file read and cut, the device's
// own information item read while the command link is still open, then the
// engine's transfer over NMUDP1, and the window restored afterwards.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>
#include <cstring>

#include "app/TForm1.h"
#include "app/WindowHost.h"
#include "app/isp/WindowDatagramChannel.h"
#include "isp/EndMark.h"
#include "isp/NetworkTransfer.h"
#include "isp/UpdateDatagrams.h"
#include "platform/Settings.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TNMUDP.h"

namespace {
// What the PORT box shows again afterwards: the device's command port.
const char* const kCommandPortText = "4660";

// What the transfer asks of the window: the image's progress bar, Label3 for a
// repeated block, and the window's close as the stop.
class WindowTransferHost : public NetworkTransferHost, public WindowHost {
public:
    explicit WindowTransferHost(TForm1& form)
        : WindowHost(form, [&form](int percent) { form.ReportUpdateProgress(TForm1::UpdateStage::Image, percent); }) {}
    void BeginProgress() override { form_.ProgressBar1->show(); }
    void LinkState(const QString& text) override { form_.Label3->setText(text); }
    // Only the close stops the steps; an interruption ends each wait at once
    // instead, and the steps run out their attempts.
    bool StopRequested() const override { return form_.UdpTransferStopped; }
};
}  // namespace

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
    request->infoItem.assign(FileInfoItem, FileInfoItem + std::min<size_t>(FileInfoLength, sizeof FileInfoItem));
    request->image.assign(image.begin(), image.begin() + length);
    request->confirmationCode = ConfirmationCodeFrom(settings::UpdateConfirmationCode().toLatin1().toStdString());
    request->caption = Edit1->text();
    return true;
}

int TForm1::NetworkUpdate() {
    const OperationScope op = OperationScope::Hold(Operation);
    NetworkTransferRequest request;
    if (!PrepareNetworkRequest(&request)) return -1;
    UdpTransferStopped = false;

    // The device's own information item replaces the file's: read while the link
    // to the device is still open, since the update closes it next.
    if (ISP_File_Mark_Pass->isChecked() && !ISP_File_Mark_Pass->isHidden()) {
        ReadVersion(1);
        if (VersionReplyKind == 2) {
            const size_t n = std::min<size_t>(DeviceInfoLength, sizeof FileInfoItem);
            std::memcpy(FileInfoItem, DeviceInfoRecord, n);
            FileInfoLength = static_cast<uint8_t>(n);
            request.infoItem.assign(FileInfoItem, FileInfoItem + n);
        }
    }
    // The device takes the image on its update port only with no command link open.
    if (LinkConnected()) ConnectLink();

    {
        WindowTransferHost host(*this);
        WindowDatagramChannel channel(*this);
        const NetworkTransfer::Outcome outcome = NetworkTransfer(channel, host, std::move(request)).Run();
        // Set only by a transfer that got as far as the end datagram.
        if (outcome == NetworkTransfer::Outcome::Succeeded || outcome == NetworkTransfer::Outcome::EndFailed)
            UpdateSucceeded = outcome == NetworkTransfer::Outcome::Succeeded;
        // The device took the size and prepared its flash, or a stop came during the blocks.
        UpdateImageSent = outcome == NetworkTransfer::Outcome::BlockFailed ||
                          outcome == NetworkTransfer::Outcome::EndFailed || outcome == NetworkTransfer::Outcome::Stopped;
    }
    ProcessMessages();

    NMUDP1->Close();
    ShowConnectRow();
    PORT->SetText(kCommandPortText);
    return 0;
}
