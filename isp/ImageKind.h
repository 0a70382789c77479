#pragma once
// The kind of an image file, told from its name as the update procedures have
// always told it: a name containing ".HEX", ".hex" or ".Hex" anywhere is Intel HEX
// (fw.HEX.bin included); otherwise ".ROM", ".rom" or ".Rom" makes a ROM image,
// which is a plain 64 KiB binary image and read like one; anything else is binary.
// Only these three spellings count: "a.hEx" is a binary image.
#include <QString>

enum class ImageKind { IntelHex, Binary, Rom };

ImageKind ImageKindOf(const QString& fileName);
