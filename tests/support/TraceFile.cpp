/*
 * Turns a wire trace back into byte sequences and searches such sequences for a secret.
 * ReadTraceFile joins the bytes of lines with the same direction and channel, so a message split
 * over several lines comes back whole.
 */
#include "support/TraceFile.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>

std::map<std::string, TracedBytes> ReadTraceFile(const QString& path) {
    static const QRegularExpression line(
        R"(^\d+\.\d{3} (TX|RX) (serial|tcp|comm|socket|ncu|udp)((?: (?:[0-9A-F]{2}|\*\*)){1,64})$)");
    std::map<std::string, TracedBytes> out;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    for (const QByteArray& raw : f.readAll().split('\n')) {
        if (raw.isEmpty()) continue;
        const auto m = line.match(QString::fromLatin1(raw));
        EXPECT_TRUE(m.hasMatch()) << raw.toStdString();
        if (!m.hasMatch()) continue;
        TracedBytes& bytes = out[(m.captured(1) + " " + m.captured(2)).toStdString()];
        for (const QString& pair : m.captured(3).split(' ', Qt::SkipEmptyParts))
            bytes.push_back(pair == "**" ? kMaskedByte : pair.toInt(nullptr, 16));
    }
    return out;
}

bool ShowsPartOf(const TracedBytes& traced, const std::string& secret, size_t shortest) {
    // Windows of exactly `shortest` bytes are enough, since a longer run contains one: "abcd" with
    // 3 tries "abc" and "bcd". A secret shorter than that gives false. Masked bytes are -1 and
    // match no secret byte.
    for (size_t from = 0; from + shortest <= secret.size(); ++from) {
        TracedBytes part;
        for (size_t i = from; i < from + shortest; ++i) part.push_back(static_cast<uint8_t>(secret[i]));
        if (std::search(traced.begin(), traced.end(), part.begin(), part.end()) != traced.end()) return true;
    }
    return false;
}
