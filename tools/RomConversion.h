#pragma once
// Turning a firmware image file into a .ROM file: the plain 64 KiB memory image the
// update procedures read as a binary image. Nothing is enciphered: the .ROM file
// holds the 65536 image bytes exactly as they were read or decoded, no header, no
// trailer.
#include <QString>
#include <cstddef>

inline constexpr size_t kRomImageSize = 65536;

enum class RomConversionResult {
    Ok,
    SourceOpenError,   // the source cannot be opened; nothing is created
    OutputOpenError,   // the .ROM file cannot be created (or would be the source itself)
    FileLengthError,   // a binary source not exactly 64 KiB, or a malformed HEX record
    OutputWriteError,  // the .ROM file could not be written completely
};

// A source whose path contains ".BIN" or ".bin" anywhere (these two letter cases
// only, the folders included) is a binary image; any other is read as Intel HEX.
bool IsBinaryRomSource(const QString& sourcePath);

// The .ROM file beside the source: its file name up to the first ".", then ".ROM".
// fw.new.hex gives fw.ROM.
QString RomOutputPath(const QString& sourcePath);

// How the .ROM file may be written.
struct RomOutputAccess {
    // False stands in for a folder that takes no new file, not even a temporary one
    // (permission bits do not refuse one to a test that runs as root).
    bool temporaryFileAllowed = true;
};

// Converts the source. The .ROM file is written through a temporary file beside it
// that replaces it once complete; in a folder that takes no new file, an existing
// .ROM file that may be written is overwritten in place, after the whole source has
// been checked. A failed conversion leaves an existing .ROM file as it was and
// creates none.
RomConversionResult ConvertToRom(const QString& sourcePath, QString* outputPath = nullptr,
                                 RomOutputAccess access = {});
