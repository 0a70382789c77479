#include "isp/ImageLoad.h"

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

WholeRead ReadWholeFile(const QString& path, uint32_t limit, std::vector<uint8_t>* out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return WholeRead::OpenFailed;
    const qint64 length = file.size();
    if (length > qint64{limit}) return WholeRead::TooLarge;
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    qint64 got = 0;
    while (got < length) {
        const qint64 n = file.read(reinterpret_cast<char*>(bytes.data()) + got, length - got);
        if (n <= 0) break;
        got += n;
    }
    if (got < length) return WholeRead::ShortRead;
    *out = std::move(bytes);
    return WholeRead::Ok;
}

ImageRefusal WholeReadRefusal(WholeRead result, const ImageSizeLimit& limit, const QString& openCaption) {
    switch (result) {
    case WholeRead::OpenFailed: return {"open file error", openCaption, MsgIcon::Error};
    case WholeRead::TooLarge: return {limit.message, "ERROR", MsgIcon::Error};
    case WholeRead::ShortRead:
    case WholeRead::Ok: break;
    }
    return {"Read file data error !!!", "ERROR", MsgIcon::Error};
}

std::optional<ImageRefusal> LoadUploadImage(const QString& path, int model, std::vector<uint8_t>* image) {
    if (ImageKindOf(path) == ImageKind::IntelHex) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return ImageRefusal{"File Open Error !", "ERROR", MsgIcon::Warning};
        // Addresses the file does not fill read as erased flash.
        std::vector<uint8_t> area(kHexImageSize, 0xFF);
        if (!ReadIntelHex(file, area.data(), HexEndRule::Upload))
            return ImageRefusal{"File Length Error !", "ERROR", MsgIcon::Warning};
        *image = std::move(area);
        return std::nullopt;
    }
    const ImageSizeLimit limit = LoadImageLimit(model);
    const WholeRead read = ReadWholeFile(path, limit.bytes, image);
    if (read != WholeRead::Ok) return WholeReadRefusal(read, limit, "ERROR");
    return std::nullopt;
}

std::optional<ImageRefusal> ReadLoaderImageFile(const QString& path, int model, std::vector<uint8_t>* bytes) {
    if (path.isEmpty()) return ImageRefusal{"File name", "ERROR", MsgIcon::Error};
    const ImageSizeLimit limit = CheckImageFileLimit(model);
    const WholeRead read = ReadWholeFile(path, limit.bytes, bytes);
    if (read != WholeRead::Ok) return WholeReadRefusal(read, limit, path);
    return std::nullopt;
}
