#include "isp/ImageContent.h"

#include <cstdint>

namespace {

// The files the update takes are at most 512 KiB; a text file is told as well
// from its first megabyte as from all of it.
constexpr qint64 kLookedAt = 1 << 20;

struct Signature {
    const char* bytes;
    qsizetype length;
    const char* content;
};
const Signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n", 8, "PNG picture"},
    {"\xff\xd8\xff", 3, "JPEG picture"},
    {"%PDF-", 5, "PDF document"},
    {"PK\x03\x04", 4, "ZIP archive"},
    {"PK\x05\x06", 4, "ZIP archive"},  // an empty one
    {"\x1f\x8b", 2, "gzip archive"},
};

// Length of the UTF-8 sequence that starts at bytes[i], 0 when it is none.
qsizetype Utf8SequenceAt(const QByteArray& bytes, qsizetype i) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    const qsizetype n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (n == 0 || lead >= 0xF5 || i + n > bytes.size()) return 0;
    for (qsizetype k = 1; k < n; ++k)
        if ((static_cast<uint8_t>(bytes[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

// Printable characters, tabs and line ends only (UTF-8 included). Firmware holds
// control bytes and bytes that are no UTF-8 within its first few hundred bytes.
bool IsPlainText(const QByteArray& bytes) {
    if (bytes.isEmpty()) return false;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto c = static_cast<uint8_t>(bytes[i]);
        if (c >= 0x80) {
            const qsizetype n = Utf8SequenceAt(bytes, i);
            if (n == 0) return false;
            i += n;
            continue;
        }
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
        if (c == 0x7F) return false;
        ++i;
    }
    return true;
}

}  // namespace

std::optional<QString> NotFirmwareContent(const QByteArray& bytes) {
    for (const Signature& s : kSignatures)
        if (bytes.startsWith(QByteArray::fromRawData(s.bytes, s.length))) return QString::fromLatin1(s.content);
    if (IsPlainText(bytes)) return QStringLiteral("plain text");
    return std::nullopt;
}

std::optional<QString> FileNotFirmware(const ImageFile& file) {
    if (file.kind == ImageKind::IntelHex || file.read == ImageFile::Read::OpenFailed) return std::nullopt;
    return NotFirmwareContent(file.bytes.left(kLookedAt));
}

QString NotFirmwareRefusal(const QString& content) { return "File is not firmware (" + content + ") !!!"; }

QString NotFirmwareQuestion(const QString& content) { return NotFirmwareRefusal(content) + " To continue ISP?"; }
