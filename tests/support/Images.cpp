/*
 * Makes repeatable byte images from a size and a seed, adds a mark and items to them, and writes
 * them to disk. FirmwareBytes converts the result of Firmware. The shorter WithMark measures the
 * code and hands it to the longer one, which appends the mark, the items and the area item in that
 * order.
 */
#include "support/Images.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTime>

#include <random>
#include <string>

std::vector<uint8_t> Firmware(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    // The remainder keeps the bytes within 0 to 250, so 0xFF cannot occur: seed 7 gives 7, 10, 13
    // and so on, and 250 is followed by 2.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((seed + i * 3) % 251);
    return b;
}

QByteArray FirmwareBytes(int n, int seed) {
    const std::vector<uint8_t> b = Firmware(static_cast<size_t>(n), static_cast<uint8_t>(seed));
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
}

std::vector<uint8_t> WithMark(std::vector<uint8_t> code, const std::vector<uint8_t>& items, uint32_t areaSize) {
    const std::string mark = "KKeellvvaarrNNTT";
    code.insert(code.end(), mark.begin(), mark.end());
    code.insert(code.end(), items.begin(), items.end());
    // Tag 5: address 0 and the size, most significant byte first.
    const std::vector<uint8_t> area = {0x05, 0x08, 0, 0, 0, 0, static_cast<uint8_t>(areaSize >> 24),
                                       static_cast<uint8_t>(areaSize >> 16), static_cast<uint8_t>(areaSize >> 8),
                                       static_cast<uint8_t>(areaSize)};
    // An areaSize of 600 (0x258) ends the item in 0, 0, 2, 0x58.
    code.insert(code.end(), area.begin(), area.end());
    return code;
}

std::vector<uint8_t> WithMark(std::vector<uint8_t> code, const std::vector<uint8_t>& items) {
    // Taken before the move below hands the bytes on.
    const auto size = static_cast<uint32_t>(code.size());
    return WithMark(std::move(code), items, size);
}

std::vector<uint8_t> HardwareItem(uint8_t hardware) { return {0x03, 0x01, hardware}; }

QString WriteBytesFile(const QString& path, const std::vector<uint8_t>& bytes, int year) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return path;
    }
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    // Buffered bytes go out first; written at close, they would replace the modification time set
    // below.
    f.flush();
    if (year && !f.setFileTime(QDateTime(QDate(year, 6, 1), QTime(12, 0)), QFileDevice::FileModificationTime))
        ADD_FAILURE() << "cannot date " << path.toStdString();
    return path;
}
