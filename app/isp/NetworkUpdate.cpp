// The network update: the image goes to the device over UDP, one acknowledged
// datagram at a time - start (device family and the image's information item),
// size, 256-byte blocks, end (the confirmation code the device wants).
#include <QFile>
#include <QLineEdit>
#include <QLabel>
#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cstring>

#include "app/TForm1.h"
#include "isp/EndMark.h"
#include "isp/UpdateDatagrams.h"
#include "platform/Settings.h"
#include "toolkit/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TNMUDP.h"
#include "toolkit/TRadioGroup.h"

namespace {
// Each datagram is tried this often; an acknowledgement is awaited 50 ticks (5 s).
constexpr int kAttempts = 3;
constexpr int kAckTicks = 50;
// The device reorganises its flash after the start datagram before it takes the size.
constexpr int kAfterStartMs = 2000;
constexpr int kStartRetryMs = 100;
// What the PORT box shows again afterwards: the device's command port.
const char* const kCommandPortText = "4660";
}  // namespace

bool TForm1::ReadNetworkImage(std::vector<uint8_t>* image, int32_t* length) {
    const QString name = Edit1->text();
    if (name.isEmpty()) {
        ShowMessage("File name", "ERROR", MsgIcon::Error);
        return false;
    }
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowMessage("open file error", name, MsgIcon::Error);
        return false;
    }
    const qint64 size = file.size();
    if (size > static_cast<qint64>(kNetworkImageLimit)) {
        file.close();
        ShowMessage("File size over 512K byte", "ERROR", MsgIcon::Error);
        return false;
    }
    // The whole file as it is, also a HEX file: the device takes raw images only.
    image->assign(kNetworkImageLimit, 0);
    const qint64 got = file.read(reinterpret_cast<char*>(image->data()), size);
    file.close();
    if (got != size) {
        ShowMessage("Read file data error !!!", "ERROR", MsgIcon::Error);
        return false;
    }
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

int TForm1::NetworkUpdate() {
    const OperationScope op = OperationScope::Hold(Operation);
    std::vector<uint8_t> image;
    int32_t length = 0;
    if (!ReadNetworkImage(&image, &length)) return -1;
    UdpTransferStopped = false;

    // The device's own information item replaces the file's: read while the link
    // to the device is still open, since the update closes it next.
    if (ISP_File_Mark_Pass->isChecked() && !ISP_File_Mark_Pass->isHidden()) {
        ReadVersion(1);
        if (VersionReplyKind == 2) {
            const size_t n = std::min<size_t>(DeviceInfoLength, sizeof FileInfoItem);
            std::memcpy(FileInfoItem, DeviceInfoRecord, n);
            FileInfoLength = static_cast<uint8_t>(n);
        }
    }
    // The device takes the image on its update port only with no command link open.
    if (LinkConnected()) ConnectLink();

    TransferNetworkImage(image, length);
    ProcessMessages();

    NMUDP1->Close();
    ShowConnectRow();
    PORT->SetText(kCommandPortText);
    return 0;
}

void TForm1::TransferNetworkImage(const std::vector<uint8_t>& image, int32_t length) {
    const QString name = Edit1->text();
    NMUDP1->RemoteHost = IP->currentText();
    PORT->SetText(QString::number(UdpDevicePort));
    NMUDP1->RemotePort = PORT->Text().toUShort();
    if (!NMUDP1->Open()) {
        ShowMessage("UDP error: " + NMUDP1->ErrorText(), "ERROR", MsgIcon::Error);
        return;
    }
    // The device is held on its update port now: the connect row says so.
    ShowConnectRow();

    // Start. The size datagram decides whether the device is there, so an
    // unacknowledged start goes on all the same.
    const std::vector<uint8_t> start =
        BuildStartDatagram(FileInfoItem, std::min<size_t>(FileInfoLength, sizeof FileInfoItem));
    for (int attempt = 0; attempt < kAttempts && !UdpTransferStopped; ++attempt) {
        if (attempt > 0) Pause(kStartRetryMs);
        SendUdpDatagram(start);
        if (WaitUdpReply(kAckTicks) > 0) {
            Pause(kAfterStartMs);
            break;
        }
    }

    ProgressBar1->show();
    ReportUpdateProgress(UpdateStage::Image, 0);
    const uint32_t imageLength = static_cast<uint32_t>(length);
    const uint16_t blocks = UpdateBlockCount(imageLength);

    const std::vector<uint8_t> size = BuildSizeDatagram(imageLength);
    bool acknowledged = false;
    for (int attempt = 0; attempt < kAttempts && !acknowledged && !UdpTransferStopped; ++attempt) {
        SendUdpDatagram(size);
        acknowledged = WaitUdpReply(kAckTicks) > 0;
    }
    if (UdpTransferStopped) return;
    if (!acknowledged) {
        ShowMessage("upload file header error", name, MsgIcon::Error);
        return;
    }

    for (uint32_t i = 0; i < blocks; ++i) {
        const std::vector<uint8_t> block = BuildBlockDatagram(static_cast<uint16_t>(i), image.data(), imageLength);
        acknowledged = false;
        for (int attempt = 0; attempt < kAttempts && !acknowledged && !UdpTransferStopped; ++attempt) {
            SendUdpDatagram(block);
            acknowledged = WaitUdpReply(kAckTicks) > 0;
            if (!acknowledged) Label3->setText("waiting error");
        }
        if (UdpTransferStopped) return;
        if (!acknowledged) {
            ShowMessage("upload file data error", name, MsgIcon::Error);
            return;
        }
        ReportUpdateProgress(UpdateStage::Image, static_cast<int>((i + 1) * 100 / blocks));
        ProcessMessages();
    }

    ReportUpdateProgress(UpdateStage::Image, 100);
    // The trace shows the confirmation code (bytes 1-5) as "**".
    SendUdpDatagram(BuildEndDatagram(ConfirmationCodeFrom(settings::UpdateConfirmationCode().toLatin1().toStdString())),
                    TraceMask{1, 5});
    const int ended = WaitUdpReply(kAckTicks);
    if (UdpTransferStopped) return;
    UpdateSucceeded = ended > 0;
    if (ended > 0)
        ShowMessage("ROM Updata OK", name, MsgIcon::None);
    else
        ShowMessage("Upload error", name, MsgIcon::Error);
}
