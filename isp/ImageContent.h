#pragma once
// Files that are plainly no firmware, told from their bytes: a text file picked by
// mistake (release notes, a checksum list) or a picture, document or archive by the
// signature its format starts with. The update asks before it sends such a file,
// and inspect refuses it. An Intel HEX file is text by nature and is never asked
// about; every other kind is a binary image.
#include <QByteArray>
#include <QString>
#include <optional>

#include "isp/ImageFile.h"
#include "isp/ImageKind.h"

// What the bytes plainly are ("plain text", "PNG picture", "JPEG picture", "PDF
// document", "ZIP archive", "gzip archive"), or nullopt when they may be firmware.
std::optional<QString> NotFirmwareContent(const QByteArray& bytes);

// The same for the file as an update read it; nullopt for an Intel HEX file and
// for a file that could not be opened (the update's own readers say why).
std::optional<QString> FileNotFirmware(const ImageFile& file);

// The update's question about such a file: "File is not firmware (PNG picture) !!!
// To continue ISP?", caption "WRONG"; its default answer is No.
QString NotFirmwareQuestion(const QString& content);
// What inspect refuses it with: the question's first sentence.
QString NotFirmwareRefusal(const QString& content);
inline constexpr char kNotFirmwareCaption[] = "WRONG";
