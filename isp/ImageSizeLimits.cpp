/*
 * Turns the size class that the family table holds for a model into a byte limit and its refusal
 * text, with one lookup for each of the two checks.
 */
#include "isp/ImageSizeLimits.h"

#include "ident/ModelFamilies.h"

namespace {
ImageSizeLimit Limit(families::ImageLimit limit) {
    switch (limit) {
    case families::ImageLimit::K68: return {69632, "File size over 68K byte"};
    case families::ImageLimit::K256: return {262144, "File size over 256K byte"};
    case families::ImageLimit::K512: return {524288, "File size over 512K byte"};
    case families::ImageLimit::K1024: return {kLargestImage, "File size over 1024K byte"};
    }
    // Reached only by a value outside the four cases, which then gets the smallest limit.
    return {69632, "File size over 68K byte"};
}
}  // namespace

ImageSizeLimit LoadImageLimit(int model) { return Limit(families::Of(model).loadLimit); }

ImageSizeLimit CheckImageFileLimit(int model) { return Limit(families::Of(model).loaderFileLimit); }
