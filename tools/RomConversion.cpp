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

RomConversionResult ConvertToRom(const QString& sourcePath, QString* outputPath) {
    const QString output = RomOutputPath(sourcePath);
    if (outputPath) *outputPath = output;

    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) return RomConversionResult::SourceOpenError;

    // The image goes to a temporary file that replaces the .ROM file only once it is
    // complete, so a failed conversion loses no earlier .ROM file.
    QSaveFile rom(output);
    if (SameFile(sourcePath, output) || !rom.open(QIODevice::WriteOnly)) return RomConversionResult::OutputOpenError;

    std::vector<uint8_t> image(kRomImageSize, 0xFF);
    if (IsBinaryRomSource(sourcePath)) {
        if (source.size() != static_cast<qint64>(kRomImageSize) ||
            source.read(reinterpret_cast<char*>(image.data()), kRomImageSize) != static_cast<qint64>(kRomImageSize))
            return RomConversionResult::FileLengthError;
    } else if (!ReadIntelHex(source, image.data(), HexEndRule::Conversion)) {
        return RomConversionResult::FileLengthError;
    }
    source.close();

    if (rom.write(reinterpret_cast<const char*>(image.data()), kRomImageSize) != static_cast<qint64>(kRomImageSize) ||
        !rom.commit())
        return RomConversionResult::OutputWriteError;
    return RomConversionResult::Ok;
}
