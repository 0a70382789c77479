// Choosing, loading and checking the firmware image file named in Edit1.
#include <QFile>
#include <QLineEdit>
#include <algorithm>
#include <cstring>

#include "app/TForm1.h"
#include "isp/FirmwareCode.h"
#include "isp/ImageKind.h"
#include "isp/ImageSizeLimits.h"
#include "isp/IntelHex.h"
#include "isp/NameRecord.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/TOpenDialog.h"
#include "toolkit/TRadioGroup.h"

namespace {

enum class WholeRead { Ok, OpenFailed, TooLarge, ShortRead };

// Reads a whole binary file of at most `limit` bytes; the file is closed on return.
WholeRead ReadWholeFile(const QString& path, uint32_t limit, std::vector<uint8_t>* out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return WholeRead::OpenFailed;
    const qint64 length = file.size();
    if (length > qint64{limit}) return WholeRead::TooLarge;
    out->resize(static_cast<size_t>(length));
    qint64 got = 0;
    while (got < length) {
        const qint64 n = file.read(reinterpret_cast<char*>(out->data()) + got, length - got);
        if (n <= 0) break;
        got += n;
    }
    if (got < length) return WholeRead::ShortRead;
    return WholeRead::Ok;
}

const char* const kReadError = "Read file data error !!!";

}  // namespace

void TForm1::Button3Click() {
    // A running update reads Edit1 again after its checks (the loader's hand-over).
    if (Operation.Running()) return;
    if (OpenDialog1->Execute(this)) Edit1->setText(OpenDialog1->FileName);
}

bool TForm1::LoadImage(int model) {
    const QString path = Edit1->text();
    if (ImageKindOf(path) == ImageKind::IntelHex) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            ShowMessage("File Open Error !", "ERROR", MsgIcon::Warning);
            return false;
        }
        ImageBuffer.assign(kHexImageSize, 0xFF);
        const bool read = ReadIntelHex(file, ImageBuffer.data(), HexEndRule::Upload);
        file.close();
        if (!read) {
            ShowMessage("File Length Error !", "ERROR", MsgIcon::Warning);
            return false;
        }
        ImageLength = static_cast<int32_t>(kHexImageSize);
        return true;
    }

    const ImageSizeLimit limit = LoadImageLimit(model);
    std::vector<uint8_t> bytes;
    switch (ReadWholeFile(path, limit.bytes, &bytes)) {
    case WholeRead::OpenFailed: ShowMessage("open file error", "ERROR", MsgIcon::Error); return false;
    case WholeRead::TooLarge: ShowMessage(limit.message, "ERROR", MsgIcon::Error); return false;
    case WholeRead::ShortRead: ShowMessage(kReadError, "ERROR", MsgIcon::Error); return false;
    case WholeRead::Ok: break;
    }
    ImageBuffer = std::move(bytes);
    ImageLength = static_cast<int32_t>(ImageBuffer.size());
    return true;
}

int TForm1::CheckImageFile() {
    const QString path = Edit1->text();
    if (path.isEmpty()) {
        ShowMessage("File name", "ERROR", MsgIcon::Error);
        return -1;
    }
    const ImageSizeLimit limit = CheckImageFileLimit(rgModelSelect->ItemIndex());
    std::vector<uint8_t> bytes;
    switch (ReadWholeFile(path, limit.bytes, &bytes)) {
    case WholeRead::OpenFailed: ShowMessage("open file error", path, MsgIcon::Error); return -1;
    case WholeRead::TooLarge: ShowMessage(limit.message, "ERROR", MsgIcon::Error); return -1;
    case WholeRead::ShortRead: ShowMessage(kReadError, "ERROR", MsgIcon::Error); return -1;
    case WholeRead::Ok: break;
    }
    // Only the block's items matter here; its ISP area is examined by the upload.
    uint32_t ispaddr = 0, ispsize = 0;
    return ParseMarkBlock(bytes.data(), bytes.size(), &ispaddr, &ispsize) ? 0 : 1;
}

bool TForm1::ReadFirmwareCode() {
    ClockSeededBytes random;
    std::fill(std::begin(FirmwareCodeBlock), std::end(FirmwareCodeBlock), uint8_t{0});
    QFile file(Edit1->text());
    if (!file.open(QIODevice::ReadOnly)) return false;
    FirmwareCodeBlockBytes block{};
    const bool found = ReadFirmwareCodeBlock(file, random, &block);
    file.close();
    if (!found) return false;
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
