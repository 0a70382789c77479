#pragma once
// The information block an image may carry behind the 16-byte file mark
// "KKeellvvaarrNNTT": a run of items, each tag | length L | L value bytes.
//   tag 1  the information item the device is handed at the start of an upload
//          (the item and the 3 bytes behind it are kept, L + 5 bytes)
//   tag 2  reserved
//   tag 3  hardware version the image is built for (first value byte)
//   tag 4  a one-byte value nobody uses
//   tag 5  the ISP area: address and size, 32 bits each, most significant byte
//          first; it ends the block
//   others filler, one byte each
// Only the first mark in an image counts.
#include <cstddef>
#include <cstdint>

inline constexpr char kFileMark[] = "KKeellvvaarrNNTT";
inline constexpr size_t kFileMarkLength = 16;
// What the start step can carry: a tag-1 item has at most 27 value bytes.
inline constexpr size_t kFileInfoItemSize = 32;

// Where the items of a block are written as they are met. A block without tag 1 or
// tag 3 leaves those values as they were.
struct MarkBlockTargets {
    uint8_t* fileInfoItem;      // kFileInfoItemSize bytes
    uint8_t* fileInfoLength;
    uint8_t* hardwareVersion;
};

// Finds the first mark in data and decodes the block behind it. False when there is
// no mark (ispaddr and ispsize untouched). True when there is one; ispaddr and
// ispsize then hold the tag-5 area.
//
// A block the reader cannot trust is still reported as found, with both values 0,
// which every caller refuses as an ISP area: a block that ends (or whose items run
// past the data) before a whole tag-5 item, and a tag-1 item longer than
// kFileInfoItemSize can hold (which is not copied).
bool DecodeMarkBlock(const uint8_t* data, size_t length, const MarkBlockTargets& targets, uint32_t* ispaddr,
                     uint32_t* ispsize);

// The ISP area rules: an area from ispaddr to the end of the image that must fit
// ispsize, or (ispaddr 0) the first ispsize bytes, at most the whole image. True with
// *areaSize set when the area is usable; false for the "ispaddr and ispsize error".
// All values unsigned 32-bit.
bool IspAreaOf(uint32_t imageLength, uint32_t ispaddr, uint32_t ispsize, uint32_t* areaSize);

// What the user's image gives the upload: nothing (the user stopped, or the area is
// unusable), the whole image (no mark, the user chose to go on), or the ISP area the
// mark block names, moved to the start of the image.
enum class IspAreaChoice { Stop, WholeImage, MarkArea };

// What the mark block of a loaded image makes of it, before anyone is asked.
enum class MarkAreaResult {
    NoMark,     // no file mark: image and length untouched
    BadArea,    // the block names no usable ISP area ("ispaddr and ispsize error")
    Area,       // the area has been moved to the start of image; *length is its size
};

// Decodes the block of image (*length bytes) into targets and applies the ISP area
// rules to it.
MarkAreaResult TakeMarkArea(uint8_t* image, uint32_t* length, const MarkBlockTargets& targets);
