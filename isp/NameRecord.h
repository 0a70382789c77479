#pragma once
// The name record model 42 takes in place of a plain image length at the start of
// an upload: the device files the image under its name.
//   name length n | n name bytes | 00 | 01 | image length (32 bits, LSB first) |
//   number of 512-byte blocks, rounded up (16 bits, LSB first)
// n + 9 bytes in all.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

inline constexpr size_t kUploadNameMax = 32;
inline constexpr size_t kNameRecordBlockSize = 512;

// The file name without its folder: the part behind the last "\" or "/" (the
// whole text when there is neither).
QString UploadNameOf(const QString& path);

// The name as the device stores it: the bytes the file system uses for it.
QByteArray UploadNameBytes(const QString& name);

// The record for `name` (at most kUploadNameMax bytes; the caller checks).
std::vector<uint8_t> BuildNameRecordBytes(const QByteArray& name, uint32_t imageLength);

// The name an upload of the file at `path` goes under: as shown and as stored.
struct UploadName {
    QString text;
    QByteArray bytes;
};

// The name record of the file at `path` for an image of imageLength bytes; *name
// receives the name. nullopt when the stored name is longer than kUploadNameMax.
std::optional<std::vector<uint8_t>> NameRecordFor(const QString& path, uint32_t imageLength, UploadName* name);
