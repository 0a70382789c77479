#pragma once
// The largest binary or ROM image each reader accepts, by model family, and the
// message that refuses a bigger one. A file exactly at the limit is accepted.
// Intel HEX files have no such limit: their image is always 64 KiB.
#include <cstdint>

struct ImageSizeLimit {
    uint32_t bytes;
    const char* message;   // shown with the caption "ERROR"
};

// Loading the image for the command upload: 512 KiB for the loader families,
// 1 MiB for the two QJ families, 68 KiB (not 64) for every other family (the
// family table's loadLimit).
ImageSizeLimit LoadImageLimit(int model);
// The dispatcher's file check of the loader families: 512 KiB for the two boards
// with the larger flash, 256 KiB for the others (the family table's loaderFileLimit).
ImageSizeLimit CheckImageFileLimit(int model);

// The largest image any reader admits.
inline constexpr uint32_t kLargestImage = 1048576;
