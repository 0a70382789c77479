// The ROM conversion of a source file, binary or Intel HEX, beside an existing .ROM
// file or none, through a temporary file or in place.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "isp/IntelHex.h"
#include "tools/RomConversion.h"

namespace {
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The image a HEX source decodes into, read the way the conversion reads it.
bool DecodeHex(const QString& path, std::vector<uint8_t>* image) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    image->assign(kHexImageSize, 0xFF);
    return ReadIntelHex(f, image->data(), HexEndRule::Conversion);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid());
    FuzzInput in(data, size);
    const bool binary = in.Flag();
    const bool padToRom = in.Flag();
    const bool romExists = in.Flag();
    RomOutputAccess access;
    access.temporaryFileAllowed = in.Flag();
    const std::vector<uint8_t> nameBytes = in.Bytes(in.Choice() % 24);
    const std::vector<uint8_t> rest = in.Rest();
    QByteArray source(reinterpret_cast<const char*>(rest.data()), static_cast<qsizetype>(rest.size()));
    // A binary image must be exactly 64 KiB: the input says whether to make it so.
    if (binary && padToRom) source = source.leftJustified(static_cast<qsizetype>(kRomImageSize), '\0', true);

    // Any name (no folders), with the extension the input chose.
    QString stem = QString::fromLatin1(reinterpret_cast<const char*>(nameBytes.data()),
                                       static_cast<qsizetype>(nameBytes.size()));
    stem.remove('/').remove(QChar('\0'));
    const QString sourcePath = folder.filePath("src" + stem + (binary ? ".bin" : ".hex"));
    FUZZ_CHECK(IsBinaryRomSource(sourcePath) == (binary || sourcePath.contains(".BIN") || sourcePath.contains(".bin")));
    const QString romPath = RomOutputPath(sourcePath);
    FUZZ_CHECK(romPath.endsWith(".ROM"));
    FUZZ_CHECK(romPath.startsWith(folder.path() + "/"));

    const QByteArray earlier("an earlier ROM file");
    QFile::remove(romPath);
    if (romExists) FUZZ_CHECK(WriteAll(romPath, earlier));
    FUZZ_CHECK(WriteAll(sourcePath, source));

    QString written;
    const RomConversionResult r = ConvertToRom(sourcePath, &written, access);
    FUZZ_CHECK(written == romPath);
    const bool reallyBinary = IsBinaryRomSource(sourcePath);
    std::vector<uint8_t> image;
    const bool decodes =
        reallyBinary ? source.size() == static_cast<qsizetype>(kRomImageSize) : DecodeHex(sourcePath, &image);
    if (reallyBinary && decodes) image.assign(source.begin(), source.end());
    const bool writable = access.temporaryFileAllowed || romExists;

    if (!writable) {
        FUZZ_CHECK(r == RomConversionResult::OutputOpenError);
    } else if (!decodes) {
        FUZZ_CHECK(r == RomConversionResult::FileLengthError);
    } else {
        FUZZ_CHECK(r == RomConversionResult::Ok);
    }
    if (r == RomConversionResult::Ok) {
        const QByteArray rom = ReadAll(romPath);
        FUZZ_CHECK(rom.size() == static_cast<qsizetype>(kRomImageSize));
        FUZZ_CHECK(std::equal(image.begin(), image.end(), reinterpret_cast<const uint8_t*>(rom.constData())));
    } else {
        // A failed conversion leaves an earlier .ROM file as it was and makes none.
        FUZZ_CHECK(romExists ? ReadAll(romPath) == earlier : !QFile::exists(romPath));
    }
    // Only the source and the .ROM file are left in the folder: no temporary file.
    QFile::remove(sourcePath);
    QFile::remove(romPath);
    FUZZ_CHECK(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    return 0;
}
