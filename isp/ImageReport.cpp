#include "isp/ImageReport.h"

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

// Size and digest of the file, read in chunks: a reported file may be of any size.
bool DigestFile(const QString& path, ImageReport* out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    out->fileSize = static_cast<uint64_t>(file.size());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return false;
    out->sha256 = hash.result().toHex();
    return true;
}

bool HasFirmwareCode(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    FirmwareCode code{};
    return FindFirmwareCode(file, &code);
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

ImageReport ReportImage(const QString& path, int model) {
    ImageReport r;
    r.kind = ImageKindOf(path);
    r.limit = ImageReportLimit(model);
    if (path.isEmpty()) {
        r.refusal = ImageRefusal{"File name", "ERROR", MsgIcon::Error};
        return r;
    }
    DigestFile(path, &r);
    r.fits = FitsLimits(r.kind, r.fileSize, model);
    r.firmwareCode = HasFirmwareCode(path);

    // Plainly no firmware: the update asks before it goes on (and takes No for an
    // answer unless told otherwise), so the report refuses it.
    if (const std::optional<QString> content = FileNotFirmware(path, r.kind)) {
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
        if ((r.refusal = ReadLoaderImageFile(path, model, &bytes))) return r;
    }

    // The upload's image, its ISP area and the cut at its erased tail.
    std::vector<uint8_t> image;
    if ((r.refusal = LoadUploadImage(path, model, &image))) return r;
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
