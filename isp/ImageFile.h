#pragma once
// The image file as one update read it, once: every check and every procedure of
// that update works on these bytes. A file replaced or rewritten meanwhile cannot
// reach the device half old, half new, and what was checked is what is sent.
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "isp/ImageKind.h"

// More than any family takes, as a binary image or as Intel HEX text; of a larger
// file only this much is kept (its size still refuses it).
inline constexpr qint64 kImageFileKeptBytes = 16 * 1024 * 1024;

struct ImageFile {
    enum class Read { Ok, OpenFailed, ShortRead };

    QString path;
    ImageKind kind = ImageKind::Binary;
    Read read = Read::OpenFailed;
    qint64 size = 0;       // the file's length when it was read
    QByteArray bytes;      // the whole file, or its first kImageFileKeptBytes

    bool Readable() const { return read == Read::Ok; }
    bool Whole() const { return Readable() && bytes.size() == size; }
};

// Reads the file at `path` once, as it is now.
ImageFile ReadImageFile(const QString& path);
