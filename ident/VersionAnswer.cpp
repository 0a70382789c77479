#include "ident/VersionAnswer.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace ident {

InformationAnswer ReadInformationAnswer(const AnswerBytes& answer, size_t lengthAt, size_t maxNameBytes) {
    InformationAnswer info;
    info.nameLength = answer.At(lengthAt);
    const size_t n = info.nameLength;
    const size_t shown = std::min(n, maxNameBytes);
    QByteArray name;
    for (size_t i = 0; i < shown; ++i) {
        const uint8_t b = answer.At(lengthAt + 1 + i);
        if (b == 0) break;
        name.append(static_cast<char>(b));
    }
    info.name = QString::fromLatin1(name);
    info.major = answer.At(lengthAt + n + 6);
    info.minor = answer.At(lengthAt + n + 7);
    info.build = answer.At(lengthAt + n + 8);
    return info;
}

std::optional<std::vector<uint8_t>> InformationItem(const AnswerBytes& answer, size_t capacity, size_t lengthAt) {
    const size_t length = static_cast<size_t>(answer.At(lengthAt)) + 5;
    if (length > capacity || lengthAt == 0) return std::nullopt;
    std::vector<uint8_t> item(length);
    for (size_t i = 0; i < length; ++i) item[i] = answer.At(lengthAt - 1 + i);
    return item;
}

std::optional<QString> TextAnswerLine(const uint8_t* buffer, size_t size) {
    const uint8_t* end = std::find(buffer, buffer + size, uint8_t{0xFF});
    if (static_cast<size_t>(end - buffer) < kTextAnswerMinimum) return std::nullopt;
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(buffer), end - buffer);
    static const QRegularExpression lineEnds(QStringLiteral("[\\r\\n]+"));
    const QStringList lines = text.split(lineEnds, Qt::SkipEmptyParts);
    const QString first = lines.value(0);
    const QString second = lines.value(1);
    return first + ' ' + second;
}

}  // namespace ident
