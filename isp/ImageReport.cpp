#include "isp/ImageReport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <algorithm>

#include "ident/ModelFamilies.h"
#include "isp/EndMark.h"
#include "isp/FirmwareCode.h"
#include "isp/ImageContent.h"
#include "isp/LoaderFamilies.h"
#include "isp/MarkBlock.h"
#include "isp/NameRecord.h"
#include "isp/UpdateRoute.h"

namespace {

// Size and digest of the file: of the bytes read, when they are the whole file;
// a file too large to keep is read again in chunks (it is refused anyway).
bool DigestFile(const ImageFile& image, ImageReport* out) {
    if (image.read == ImageFile::Read::OpenFailed) return false;
    out->fileSize = static_cast<uint64_t>(image.size);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (image.Whole()) {
        hash.addData(image.bytes);
    } else {
        QFile file(image.path);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) return false;
    }
    out->sha256 = hash.result().toHex();
    return true;
}

bool HasFirmwareCode(const ImageFile& image) {
    if (!image.Readable()) return false;
    QByteArray bytes = image.bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    FirmwareCode code{};
    return FindFirmwareCode(buffer, &code);
}

// Whether the size checks the update of `model` makes pass for this file: a HEX
// file's image is always 64 KiB, so only the loader families' file check holds
// it to a size.
bool FitsLimits(ImageKind kind, uint64_t size, int model) {
    if (IsLoaderFamily(model) && size > CheckImageFileLimit(model).bytes) return false;
    return kind == ImageKind::IntelHex || size <= LoadImageLimit(model).bytes;
}

}  // namespace

uint32_t ImageReportLimit(int model) {
    const uint32_t load = LoadImageLimit(model).bytes;
    return IsLoaderFamily(model) ? std::min(load, CheckImageFileLimit(model).bytes) : load;
}

const char* ImageKindName(ImageKind kind) {
    switch (kind) {
    case ImageKind::IntelHex: return "HEX";
    case ImageKind::Rom: return "ROM";
    case ImageKind::Binary: break;
    }
    return "BIN";
}

ImageReport ReportImage(const QString& path, int model) { return ReportImage(ReadImageFile(path), model); }

ImageReport ReportImage(const ImageFile& file, int model) {
    const QString& path = file.path;
    ImageReport r;
    r.kind = file.kind;
    r.limit = ImageReportLimit(model);
    if (path.isEmpty()) {
        r.refusal = ImageRefusal{"File name", "ERROR", MsgIcon::Error};
        return r;
    }
    DigestFile(file, &r);
    r.fits = FitsLimits(r.kind, r.fileSize, model);
    r.firmwareCode = HasFirmwareCode(file);

    // Plainly no firmware: the update asks before it goes on (and takes No for an
    // answer unless told otherwise), so the report refuses it.
    if (const std::optional<QString> content = FileNotFirmware(file)) {
        r.refusal = ImageRefusal{NotFirmwareRefusal(*content), kNotFirmwareCaption, MsgIcon::Error};
        return r;
    }

    // The loader-based update: its loader needs the firmware code, and the file
    // must be readable within the family's size before the device is switched.
    if (IsFirmwareCodeFamily(model) && !r.firmwareCode) {
        r.refusal = ImageRefusal{"File Error!", "Error", MsgIcon::Error};
        return r;
    }
    if (IsLoaderFamily(model)) {
        std::vector<uint8_t> bytes;
        if ((r.refusal = ReadLoaderImageFile(file, model, &bytes))) return r;
    }

    // The upload's image, its ISP area and the cut at its erased tail.
    std::vector<uint8_t> image;
    if ((r.refusal = LoadUploadImage(file, model, &image))) return r;
    r.imageSize = static_cast<uint32_t>(image.size());

    uint8_t item[kFileInfoItemSize] = {};
    uint8_t itemLength = 0;
    const MarkBlockTargets targets{item, &itemLength, &r.hardwareVersion};
    r.marked = DecodeMarkBlock(image.data(), image.size(), targets, &r.ispAddress, &r.ispSize);
    if (r.marked) r.infoItem.assign(item, item + std::min<size_t>(itemLength, kFileInfoItemSize));

    uint32_t length = r.imageSize;
    if (TakeMarkArea(image.data(), &length, targets) == MarkAreaResult::BadArea) {
        r.refusal = ImageRefusal{"ispaddr and ispsize error !!!", "ERROR", MsgIcon::Error};
        return r;
    }
    size_t cut = 0;
    const EndMarkResult end = CheckEndMarkRule(model, image.data(), length, &cut);
    if (end != EndMarkResult::Ok) {
        r.refusal = ImageRefusal{EndMarkMessage(end), "Error", MsgIcon::Error};
        return r;
    }
    r.cutLength = static_cast<uint32_t>(cut);

    if (families::Of(model).namedUpload) {
        UploadName name;
        std::optional<std::vector<uint8_t>> record = NameRecordFor(path, r.cutLength, &name);
        if (!record) {
            r.refusal = ImageRefusal{"file name too long", name.text, MsgIcon::Error};
            return r;
        }
        r.nameRecord = std::move(*record);
    }
    return r;
}

QString ImageReportSummary(const QString& path, const ImageReport& report) {
    QString line = QString("%1: %2, %3 bytes").arg(UploadNameOf(path), ImageKindName(report.kind)).arg(report.fileSize);
    if (!report.Accepted()) return line + ", refused: " + report.refusal->text.trimmed();
    line += report.marked ? QString(", mark HW %1").arg(report.hardwareVersion) : QString(", no mark");
    return line + QString(", cut %1, limit %2").arg(report.cutLength).arg(report.limit);
}
