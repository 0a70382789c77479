#pragma once
// The erased tail of an image: flash that was never programmed reads 0xFF, so a
// long enough run of 0xFF bytes marks where the firmware ends and the upload stops.
#include <cstddef>
#include <cstdint>

// Walks the data from the start, counting consecutive 0xFF bytes; returns the index
// at which the count reaches `count` (the last byte of the first such run), or
// `length` when the data end first (also for a count of 0). A length cut at the
// result keeps the first count - 1 bytes of that run.
size_t FindEndMark(const uint8_t* data, size_t length, size_t count);

// Outcome of the end-mark check before an upload.
enum class EndMarkResult {
    Ok,
    AllErased,      // loader families: the image ends in 512 KiB of 0xFF ("The end mark ==0xff ")
    NoEndMark,      // loader families: an image of at most 1024 bytes ("Can't Find 0xff mark")
    TooShort,       // other families: less than 1024 bytes before the run ("The file size< 1024 ")
};

// The run a loader-family image is searched for, and the one of the other families.
inline constexpr size_t kLoaderEndMarkRun = 524288;
inline constexpr size_t kEndMarkRun = 32;
inline constexpr size_t kMinimumImage = 1024;

// The check for a model family: the loader families with the long end mark (all
// but one, longEndMark in the family table) look for a run of 512 KiB and keep
// images longer than 1024 bytes whole; every other family cuts the image at its
// first run of 32 bytes 0xFF and needs 1024 bytes before it. *newLength is set on Ok.
EndMarkResult CheckEndMarkRule(int model, const uint8_t* image, size_t length, size_t* newLength);

// The message of a failed check (empty for Ok).
const char* EndMarkMessage(EndMarkResult result);
