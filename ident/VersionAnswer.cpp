/*
 * Decodes the answers to version requests into the texts and codes the version fields show.
 * ViewVersionAnswer picks byte positions by the layout's route first, then its reply kind and read
 * mode; it passes information answers to ReadInformationAnswer, and for the other framed kinds it
 * names a type table and code without looking them up. Framed answers are read through
 * AnswerBytes::At, so a short one yields zeros, not a failure. TextAnswerLine stands apart and
 * works on a raw buffer.
 */
#include "ident/VersionAnswer.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#include "ident/ModelFamilies.h"
#include "ident/VersionFormat.h"

namespace ident {

namespace {
// The controllers' answer field shows at most this much of a device's name.
constexpr size_t kRelayedNameShown = 20;
}  // namespace

// The version is located by the full length byte, not by the bytes kept, so a cut or early-ended
// name does not shift it. With lengthAt 2 and a length of 8, major, minor and build come from
// positions 16, 17 and 18; with lengthAt 1, from 15, 16 and 17.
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
    // Tag, length byte, the name's N bytes and three more: a length byte of 8 gives 13.
    const size_t length = static_cast<size_t>(answer.At(lengthAt)) + 5;
    // A lengthAt of 0 leaves no position for the tag, and lengthAt - 1 below would wrap round.
    if (length > capacity || lengthAt == 0) return std::nullopt;
    std::vector<uint8_t> item(length);
    for (size_t i = 0; i < length; ++i) item[i] = answer.At(lengthAt - 1 + i);
    return item;
}

std::optional<QString> TextAnswerLine(const uint8_t* buffer, size_t size) {
    // Without a 0xFF the whole buffer is the answer; line ends count towards the minimum too.
    const uint8_t* end = std::find(buffer, buffer + size, uint8_t{0xFF});
    if (static_cast<size_t>(end - buffer) < kTextAnswerMinimum) return std::nullopt;
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(buffer), end - buffer);
    static const QRegularExpression lineEnds(QStringLiteral("[\\r\\n]+"));
    const QStringList lines = text.split(lineEnds, Qt::SkipEmptyParts);
    const QString first = lines.value(0);
    // value() gives an empty string past the end, so a one-line answer comes out with a trailing
    // blank.
    const QString second = lines.value(1);
    return first + ' ' + second;
}

VersionAnswerView ViewVersionAnswer(const AnswerBytes& a, const VersionAnswerLayout& layout) {
    using Table = VersionAnswerView::TypeTable;
    VersionAnswerView view;
    if (layout.relayed) {
        // A controller or unit hands on the device's answer without its first byte.
        if (layout.replyKind == 2) {
            const InformationAnswer info = ReadInformationAnswer(a, kRelayedLengthAt, kRelayedNameShown);
            view.deviceName = info.name;
            view.version = VersionBuildText(info.major, info.minor, info.build);
            // The update hands this device's own item back, also when it is relayed:
            // a record kept from another device must not reach this one.
            view.informationItem = true;
            return view;
        }
        view.typeTable = Table::General;
        view.typeCode = a.At(0);
        view.version = layout.replyKind == 1 ? VersionBuildText(a.At(1), a.At(2), layout.build)
                                             : VersionText(a.At(1), a.At(2));
        return view;
    }

    if (layout.readMode == ReadText) return view;
    if (layout.replyKind == 2) {
        const InformationAnswer info = ReadInformationAnswer(a, kDirectLengthAt);
        view.deviceName = layout.readMode == ReadNarrow ? CustomerDeviceName(info.name) : info.name;
        view.version = VersionBuildText(info.major, info.minor, info.build);
        view.informationItem = true;
        if (layout.readMode == ReadLoader) view.majorVersion = info.major;
        return view;
    }
    switch (layout.readMode) {
    case ReadNarrow:
        view.typeTable = Table::General;
        view.typeCode = a.At(1);
        if (layout.replyKind == 1)
            view.version = VersionBuildText(a.At(2), a.At(3), layout.build);
        else if (families::Of(layout.model).decimalMinor)
            view.version = VersionDecimalMinorText(a.At(2), a.At(3));
        else
            view.version = VersionText(a.At(2), a.At(3));
        break;
    case ReadWide:
        view.typeTable = Table::Mtz;
        view.typeCode = a.At(2);
        view.version = VersionText(a.At(3), a.At(4));
        break;
    case ReadLoader:
        view.typeTable = Table::Loader;
        view.typeCode = a.At(0);
        view.version = VersionText(a.At(1), a.At(2));
        view.majorVersion = a.At(1);
        break;
    // Not reached, as ReadText has returned above; the case keeps the switch complete.
    case ReadText:
        break;
    }
    return view;
}

}  // namespace ident
