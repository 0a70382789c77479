/*
 * Turns an ImageFile snapshot into the bytes an update works on, or into the box that refuses it.
 * The upload path expands Intel HEX text into a fixed-size area and takes other kinds as they are,
 * while the loader check takes every kind raw. Raw bytes pass through TakeWhole, and
 * WholeReadRefusal turns its failures into boxes.
 */
#include "isp/ImageLoad.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>

#include "isp/ImageKind.h"
#include "isp/IntelHex.h"

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString Sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

ImageRefusal WholeReadRefusal(WholeRead result, const ImageSizeLimit& limit, const QString& openCaption) {
    switch (result) {
    case WholeRead::OpenFailed: return {"open file error", openCaption, MsgIcon::Error};
    case WholeRead::TooLarge: return {limit.message, "ERROR", MsgIcon::Error};
    case WholeRead::ShortRead:
    // Ok would get the read error below as well, so callers must test for it first.
    case WholeRead::Ok: break;
    }
    return {"Read file data error !!!", "ERROR", MsgIcon::Error};
}

namespace {

// The whole file's bytes within `limit`, as ReadWholeFile takes them from disk.
WholeRead TakeWhole(const ImageFile& file, uint32_t limit, std::vector<uint8_t>* out) {
    if (file.read == ImageFile::Read::OpenFailed) return WholeRead::OpenFailed;
    // Size is judged before wholeness: a 20 MiB file, of which only 16 MiB are kept, gets the size
    // refusal and not the read error.
    if (file.size > qint64{limit}) return WholeRead::TooLarge;
    if (!file.Whole()) return WholeRead::ShortRead;
    out->assign(file.bytes.begin(), file.bytes.end());
    return WholeRead::Ok;
}

}  // namespace

std::optional<ImageRefusal> LoadUploadImage(const ImageFile& file, int model, std::vector<uint8_t>* image) {
    if (file.kind == ImageKind::IntelHex) {
        if (file.read == ImageFile::Read::OpenFailed)
            return ImageRefusal{"File Open Error !", "ERROR", MsgIcon::Warning};
        // QBuffer needs a non-const array, which the const snapshot cannot give.
        QByteArray text = file.bytes;
        QBuffer buffer(&text);
        buffer.open(QIODevice::ReadOnly);
        // Addresses the file does not fill read as erased flash.
        std::vector<uint8_t> area(kHexImageSize, 0xFF);
        // A file not held whole is refused before any parsing. Records go into the local area, so
        // a parse that fails halfway leaves *image untouched.
        if (!file.Whole() || !ReadIntelHex(buffer, area.data(), HexEndRule::Upload))
            return ImageRefusal{"File Length Error !", "ERROR", MsgIcon::Warning};
        *image = std::move(area);
        return std::nullopt;
    }
    const ImageSizeLimit limit = LoadImageLimit(model);
    const WholeRead read = TakeWhole(file, limit.bytes, image);
    if (read != WholeRead::Ok) return WholeReadRefusal(read, limit, "ERROR");
    return std::nullopt;
}

std::optional<ImageRefusal> ReadLoaderImageFile(const ImageFile& file, int model, std::vector<uint8_t>* bytes) {
    if (file.path.isEmpty()) return ImageRefusal{"File name", "ERROR", MsgIcon::Error};
    const ImageSizeLimit limit = CheckImageFileLimit(model);
    const WholeRead read = TakeWhole(file, limit.bytes, bytes);
    // Only a file that did not open shows its path as the caption.
    if (read != WholeRead::Ok) return WholeReadRefusal(read, limit, file.path);
    return std::nullopt;
}
