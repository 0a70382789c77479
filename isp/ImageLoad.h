#pragma once
// Reading an image file into memory as the update does before anything goes to
// the device: the command upload's image (a HEX file's 64 KiB image, any other
// file whole within its family's size) and the loader families' file check. A
// refused file comes back as the box the update shows for it.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "isp/ImageFile.h"
#include "isp/ImageSizeLimits.h"
#include "platform/MessageBoxes.h"

// The box that refuses a file: its text, caption and icon.
struct ImageRefusal {
    QString text;
    QString caption;
    MsgIcon icon = MsgIcon::Error;
};

enum class WholeRead { Ok, OpenFailed, TooLarge, ShortRead };

// The whole file as it is now; empty when it cannot be read. A batch compares it
// with the bytes it checked before each device.
QByteArray FileBytes(const QString& path);
// 64 lower-case hex digits of the bytes' SHA-256: how the record and the links'
// workers name an image.
QString Sha256Hex(const QByteArray& bytes);

// The box of a file that could not be taken whole within its limit; a file that does not open is named by
// `openCaption`.
ImageRefusal WholeReadRefusal(WholeRead result, const ImageSizeLimit& limit, const QString& openCaption);

// The command upload's image of `model` from the file as it was read: nullopt with
// *image set, or the refusal (*image untouched).
std::optional<ImageRefusal> LoadUploadImage(const ImageFile& file, int model, std::vector<uint8_t>* image);

// The loader families' check of the file before their device is switched into
// its loader: any kind of file, whole, within CheckImageFileLimit(model). A file
// without a path is refused as "File name". nullopt with *bytes set, or the refusal.
std::optional<ImageRefusal> ReadLoaderImageFile(const ImageFile& file, int model, std::vector<uint8_t>* bytes);
