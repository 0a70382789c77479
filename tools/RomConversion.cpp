#include "tools/RomConversion.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <vector>

#include "isp/IntelHex.h"

static_assert(kRomImageSize == kHexImageSize, "a HEX source decodes into the whole ROM image");

bool IsBinaryRomSource(const QString& sourcePath) {
    return sourcePath.contains(".BIN") || sourcePath.contains(".bin");
}

QString RomOutputPath(const QString& sourcePath) {
    const QFileInfo source(sourcePath);
    const QString name = source.fileName();
    const qsizetype dot = name.indexOf('.');
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString folder = sourcePath.left(sourcePath.size() - name.size());
    return folder + stem + ".ROM";
}

namespace {
// The output must never be the source: creating it would empty the source first.
bool SameFile(const QString& a, const QString& b) {
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}
}  // namespace

RomConversionResult ConvertToRom(const QString& sourcePath, QString* outputPath, RomOutputAccess access) {
    const QString output = RomOutputPath(sourcePath);
    if (outputPath) *outputPath = output;

    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) return RomConversionResult::SourceOpenError;
    if (SameFile(sourcePath, output)) return RomConversionResult::OutputOpenError;

    // The image goes to a temporary file that replaces the .ROM file only once it is
    // complete, so a failed conversion loses no earlier .ROM file.
    QSaveFile viaTemporary(output);
    QFile inPlace(output);
    const bool temporary = access.temporaryFileAllowed && viaTemporary.open(QIODevice::WriteOnly);
    // A folder the user cannot write takes no temporary file, yet the .ROM file in it
    // may be writable: then it is overwritten in place, and only after the whole
    // source has proved good (opening it for reading and writing does not empty it).
    if (!temporary && (!QFileInfo(output).isFile() || !inPlace.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)))
        return RomConversionResult::OutputOpenError;

    std::vector<uint8_t> image(kRomImageSize, 0xFF);
    if (IsBinaryRomSource(sourcePath)) {
        if (source.size() != static_cast<qint64>(kRomImageSize) ||
            source.read(reinterpret_cast<char*>(image.data()), kRomImageSize) != static_cast<qint64>(kRomImageSize))
            return RomConversionResult::FileLengthError;
    } else if (!ReadIntelHex(source, image.data(), HexEndRule::Conversion)) {
        return RomConversionResult::FileLengthError;
    }
    source.close();

    const auto* bytes = reinterpret_cast<const char*>(image.data());
    const qint64 size = static_cast<qint64>(kRomImageSize);
    if (temporary) {
        if (viaTemporary.write(bytes, size) != size || !viaTemporary.commit())
            return RomConversionResult::OutputWriteError;
        return RomConversionResult::Ok;
    }
    // An earlier, longer file is cut to the image's size.
    if (!inPlace.seek(0) || inPlace.write(bytes, size) != size || !inPlace.resize(size) || !inPlace.flush())
        return RomConversionResult::OutputWriteError;
    inPlace.close();
    return inPlace.error() == QFileDevice::NoError ? RomConversionResult::Ok : RomConversionResult::OutputWriteError;
}
