// Choosing, loading and checking the firmware image file named in Edit1.
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <algorithm>
#include <optional>

#include "app/TForm1.h"
#include "isp/FirmwareCode.h"
#include "isp/ImageContent.h"
#include "isp/ImageReport.h"
#include "isp/ImageLoad.h"
#include "isp/NameRecord.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TOpenDialog.h"
#include "toolkit/TRadioGroup.h"

// Lets the user pick a firmware image and turns it into checked bytes, a firmware code and a name
// record for the update. The checks and loads take the image from ImageOfUpdate: once
// TakeUpdateImage has stored it, they all judge the same bytes even if the file changes on disk.
// With no stored or held image, each call reads the path in Edit1 again. Results are left in
// window fields such as ImageBuffer and FirmwareCodeBlock, and refusals are shown in a message
// box.
void TForm1::Button3Click() {
    // A running update reads Edit1 again after its checks (the loader's hand-over).
    if (Operation.Running()) return;
    if (!OpenDialog1->Execute(this)) return;
    Edit1->setText(OpenDialog1->FileName);
    ShowImageSummary();
}

void TForm1::ShowImageSummary() {
    const QString path = Edit1->text();
    // An empty box, a missing file or a folder clears the status text, so no summary of an earlier
    // choice stays behind.
    if (!QFileInfo(path).isFile()) {
        ShowStatusText(QString());
        return;
    }
    ShowStatusText(ImageReportSummary(path, ReportImage(path, rgModelSelect->ItemIndex())));
}

void TForm1::TakeUpdateImage() {
    UpdateImage = HeldImage ? HeldImage : std::make_shared<const ImageFile>(ReadImageFile(Edit1->text()));
}

ImageFile TForm1::ImageOfUpdate() const {
    // The update's own image goes before the held one; the disk is read only when neither is set.
    if (UpdateImage) return *UpdateImage;
    if (HeldImage) return *HeldImage;
    return ReadImageFile(Edit1->text());
}

bool TForm1::ImageContentAccepted() {
    const std::optional<QString> content = FileNotFirmware(ImageOfUpdate());
    if (!content) return true;
    return ShowMessage(NotFirmwareQuestion(*content), kNotFirmwareCaption, MsgIcon::Question, MsgButtons::YesNo) ==
           MsgResult::Yes;
}

bool TForm1::LoadImage(int model) {
    std::vector<uint8_t> image;
    if (const std::optional<ImageRefusal> refusal = LoadUploadImage(ImageOfUpdate(), model, &image)) {
        ShowMessage(refusal->text, refusal->caption, refusal->icon);
        return false;
    }
    // Reached only after acceptance, so a refused image leaves the previous ImageBuffer and
    // ImageLength as they were.
    ImageBuffer = std::move(image);
    ImageLength = static_cast<int32_t>(ImageBuffer.size());
    return true;
}

int TForm1::CheckImageFile() {
    std::vector<uint8_t> bytes;
    if (const std::optional<ImageRefusal> refusal =
            ReadLoaderImageFile(ImageOfUpdate(), rgModelSelect->ItemIndex(), &bytes)) {
        ShowMessage(refusal->text, refusal->caption, refusal->icon);
        return -1;
    }
    // Only the block's items matter here; its ISP area is examined by the upload.
    uint32_t ispaddr = 0, ispsize = 0;
    // 0 means the mark block was decoded, 1 that it was not, and -1 above that the image was
    // refused with its message already shown.
    return ParseMarkBlock(bytes.data(), bytes.size(), &ispaddr, &ispsize) ? 0 : 1;
}

bool TForm1::ReadFirmwareCode() {
    ClockSeededBytes random;
    // Cleared first, so a failed read leaves zeros and not the code of an earlier image.
    std::fill(std::begin(FirmwareCodeBlock), std::end(FirmwareCodeBlock), uint8_t{0});
    const ImageFile image = ImageOfUpdate();
    if (!image.Readable()) return false;
    QByteArray bytes = image.bytes;
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    FirmwareCodeBlockBytes block{};
    if (!ReadFirmwareCodeBlock(file, random, &block)) return false;
    std::copy(block.begin(), block.end(), std::begin(FirmwareCodeBlock));
    return true;
}

int TForm1::BuildNameRecord(uint32_t imageLength, std::vector<uint8_t>* record) {
    // The name of the file being sent, which is the one last chosen in the dialog
    // unless the user typed another path.
    op::Host host;
    if (!BuildUploadNameRecord(host, Edit1->text(), imageLength, &UploadFileName, record)) return 0;
    return static_cast<int>(record->size());
}
