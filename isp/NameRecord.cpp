/*
 * Cuts a path to its file name, encodes it, and packs the encoded bytes with the image length into
 * one record.
 */
#include "isp/NameRecord.h"

#include <QFile>
#include <algorithm>

QString UploadNameOf(const QString& path) {
    // A separator that is absent gives -1, so with neither present the cut starts at 0.
    const qsizetype cut = std::max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
    return path.mid(cut + 1);
}

QByteArray UploadNameBytes(const QString& name) { return QFile::encodeName(name); }

std::vector<uint8_t> BuildNameRecordBytes(const QByteArray& name, uint32_t imageLength) {
    // Widened to 64 bits so adding 511 cannot wrap; 513 bytes give 1024 / 512 = 2 blocks.
    const uint64_t blocks = (uint64_t{imageLength} + (kNameRecordBlockSize - 1)) / kNameRecordBlockSize;
    std::vector<uint8_t> record;
    record.push_back(static_cast<uint8_t>(name.size()));
    record.insert(record.end(), name.begin(), name.end());
    record.insert(record.end(), {0x00, 0x01});
    for (int shift = 0; shift < 32; shift += 8) record.push_back(static_cast<uint8_t>(imageLength >> shift));
    record.push_back(static_cast<uint8_t>(blocks));
    record.push_back(static_cast<uint8_t>(blocks >> 8));
    return record;
}

std::optional<std::vector<uint8_t>> NameRecordFor(const QString& path, uint32_t imageLength, UploadName* name) {
    name->text = UploadNameOf(path);
    name->bytes = UploadNameBytes(name->text);
    // Counts encoded bytes, not characters; *name is already filled when this refuses.
    if (static_cast<size_t>(name->bytes.size()) > kUploadNameMax) return std::nullopt;
    return BuildNameRecordBytes(name->bytes, imageLength);
}
