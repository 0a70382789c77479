/*
 * Takes a single snapshot of a file: its kind, length and leading bytes.
 */
#include "isp/ImageFile.h"

#include <QFile>
#include <algorithm>

ImageFile ReadImageFile(const QString& path) {
    ImageFile f;
    f.path = path;
    f.kind = ImageKindOf(path);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return f;
    f.size = file.size();
    const qint64 wanted = std::min(f.size, kImageFileKeptBytes);
    f.bytes = file.read(wanted);
    // A file over 16 MiB still reads Ok here, but its Whole() is false.
    f.read = f.bytes.size() == wanted ? ImageFile::Read::Ok : ImageFile::Read::ShortRead;
    return f;
}
