#include "isp/ImageSizeLimits.h"

#include "isp/LoaderFamilies.h"

namespace {
constexpr ImageSizeLimit k256K{262144, "File size over 256K byte"};
constexpr ImageSizeLimit k512K{524288, "File size over 512K byte"};
constexpr ImageSizeLimit k1024K{kLargestImage, "File size over 1024K byte"};
constexpr ImageSizeLimit k68K{69632, "File size over 68K byte"};
}  // namespace

ImageSizeLimit LoadImageLimit(int model) {
    if (IsLoaderFamily(model)) return k512K;
    if (model == 39 || model == 40) return k1024K;
    return k68K;
}

ImageSizeLimit CheckImageFileLimit(int model) { return (model == 35 || model == 38) ? k512K : k256K; }
