/*
 * Stateless arithmetic: the family's block size gives the block count, each block's length and the
 * percentage shown.
 */
#include "isp/UploadBlocks.h"

#include <algorithm>

#include "ident/ModelFamilies.h"

uint32_t UploadBlockSize(int model, bool wifiTicked) {
    const families::Family& f = families::Of(model);
    if (f.loader || (f.largeBlocksOverWifi && wifiTicked) || f.namedUpload) return kLargeUploadBlock;
    return kSmallUploadBlock;
}

uint16_t UploadBlockCount(uint32_t imageLength, uint32_t blockSize) {
    if (blockSize == 0) return 0;
    // Rounds up: 130 bytes in 64-byte blocks give (130 + 63) / 64 = 3, the last block holding 2.
    return static_cast<uint16_t>((imageLength + blockSize - 1) / blockSize);
}

uint16_t UploadBlockLength(uint32_t imageLength, uint32_t offset, uint32_t blockSize) {
    if (offset >= imageLength) return 0;
    return static_cast<uint16_t>(std::min(blockSize, imageLength - offset));
}

int UploadProgress(uint32_t blocksSent, uint32_t blockCount) {
    if (blockCount == 0) return 100;
    // Widened to 64 bits so the multiplication by 100 cannot overflow.
    return static_cast<int>(uint64_t{blocksSent} * 100 / blockCount);
}

bool StartResultIgnored(int model) { return families::Of(model).startResultIgnored; }
