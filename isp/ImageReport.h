#pragma once
// What an update of a model family would make of an image file, found without a
// device: the file's kind, size and digest, its mark block, the length left after
// the end-mark cut, its firmware code, the family's size limit and, for the family
// with named uploads, the name record. The same readers and rules run in the same
// order as in the update, so the answer and the update cannot disagree.
//
// The steps, as the update takes them: a file that is plainly no firmware (text, a
// picture, a document, an archive: the update asks, the report refuses), the
// firmware code (families that hand it to their loader), the loader families' file
// check, loading the image, its ISP area, the end-mark cut, the name record. The first refusal ends the report; the
// values of the later steps then stay at their defaults (0, "no", empty). An image
// without a mark goes on whole, as the update does when the person answers Yes to
// going on without it. What only the device can tell (its hardware version, its
// type) is not checked.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "isp/ImageKind.h"
#include "isp/ImageLoad.h"

struct ImageReport {
    ImageKind kind = ImageKind::Binary;
    uint64_t fileSize = 0;
    QByteArray sha256;              // lower-case hex digits of the file's digest; empty when unreadable
    uint32_t imageSize = 0;         // the loaded image, before the ISP area is taken
    bool marked = false;
    uint8_t hardwareVersion = 0;    // tag 3; 0 when the block names none
    std::vector<uint8_t> infoItem;  // tag 1 as the start step carries it; empty when none
    uint32_t ispAddress = 0, ispSize = 0;
    uint32_t cutLength = 0;         // what the upload sends
    bool firmwareCode = false;
    uint32_t limit = 0;             // the family's largest file
    bool fits = false;              // within every size check the family's update makes
    std::vector<uint8_t> nameRecord;  // named uploads only
    std::optional<ImageRefusal> refusal;  // the box the update would refuse the file with

    bool Accepted() const { return !refusal.has_value(); }
};

ImageReport ReportImage(const QString& path, int model);
// The same for the file as an update read it.
ImageReport ReportImage(const ImageFile& file, int model);

// The size limit the update of `model` holds a file to: the loader families'
// file check where it applies, else the command upload's load.
uint32_t ImageReportLimit(int model);

// One line for a status bar, e.g. "fw.bin: BIN, 40960 bytes, mark HW 3, cut 40448,
// limit 69632", or "... : refused: File size over 68K byte".
QString ImageReportSummary(const QString& path, const ImageReport& report);

// "BIN", "HEX" or "ROM".
const char* ImageKindName(ImageKind kind);
