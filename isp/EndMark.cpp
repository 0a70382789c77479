/*
 * Finds where an image's erased tail begins, tests that position against the family's limits and
 * turns the outcome into display text.
 */
#include "isp/EndMark.h"

#include "ident/ModelFamilies.h"

size_t FindEndMark(const uint8_t* data, size_t length, size_t count) {
    if (count == 0) return length;
    size_t run = 0;
    for (size_t j = 0; j < length; ++j) {
        // Any byte other than 0xFF restarts the count, so shorter runs never add up.
        run = data[j] == 0xFF ? run + 1 : 0;
        if (run == count) return j;
    }
    return length;
}

EndMarkResult CheckEndMarkRule(int model, const uint8_t* image, size_t length, size_t* newLength) {
    if (families::Of(model).longEndMark) {
        const size_t j = FindEndMark(image, length, kLoaderEndMarkRun);
        // An empty image has nothing to program; it is refused like any other image
        // too short to carry firmware.
        if (length == 0) return EndMarkResult::NoEndMark;
        // An image of exactly 524288 bytes 0xFF gives j = 524287 and ends here; with no full run j
        // equals length and the whole image passes.
        if (j == length - 1) return EndMarkResult::AllErased;
        if (j > kMinimumImage) {
            *newLength = j;
            return EndMarkResult::Ok;
        }
        return EndMarkResult::NoEndMark;
    }
    const size_t cut = FindEndMark(image, length, kEndMarkRun);
    // A run starting at 993 gives 993 + 31 = 1024 and passes; one starting at 992 gives 1023 and
    // fails.
    if (cut < kMinimumImage) return EndMarkResult::TooShort;
    *newLength = cut;
    return EndMarkResult::Ok;
}

const char* EndMarkMessage(EndMarkResult result) {
    switch (result) {
    case EndMarkResult::Ok: return "";
    case EndMarkResult::AllErased: return "The end mark ==0xff ";
    case EndMarkResult::NoEndMark: return "Can't Find 0xff mark";
    case EndMarkResult::TooShort: return "The file size< 1024 ";
    }
    return "";
}
