#include "isp/MarkBlock.h"

#include <algorithm>
#include <cstring>

namespace {
enum Tag : uint8_t { InfoItem = 1, Reserved = 2, HardwareVersion = 3, OneByteValue = 4, IspArea = 5 };

// The information item is kept with the three bytes that follow it.
constexpr size_t kInfoItemTrailer = 3;
// Tag, length and two 32-bit values.
constexpr size_t kIspAreaItemSize = 2 + 8;

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
}  // namespace

bool DecodeMarkBlock(const uint8_t* data, size_t length, const MarkBlockTargets& targets, uint32_t* ispaddr,
                     uint32_t* ispsize) {
    const uint8_t* mark = reinterpret_cast<const uint8_t*>(kFileMark);
    const uint8_t* end = data + length;
    const uint8_t* found = std::search(data, end, mark, mark + kFileMarkLength);
    if (found == end) return false;

    // Until the tag-5 item has been read whole, the block counts as broken.
    auto broken = [&] {
        *ispaddr = 0;
        *ispsize = 0;
        return true;
    };
    size_t q = static_cast<size_t>(found - data) + kFileMarkLength;
    while (q < length) {
        const uint8_t tag = data[q];
        if (tag < InfoItem || tag > IspArea) {
            ++q;  // filler
            continue;
        }
        if (tag == IspArea) {
            if (length - q < kIspAreaItemSize) return broken();
            *ispaddr = BigEndian32(data + q + 2);
            *ispsize = BigEndian32(data + q + 6);
            return true;
        }
        if (length - q < 2) return broken();
        const size_t valueLength = data[q + 1];
        switch (tag) {
        case InfoItem: {
            const size_t kept = 2 + valueLength + kInfoItemTrailer;
            if (kept > kFileInfoItemSize || length - q < kept) return broken();
            std::memcpy(targets.fileInfoItem, data + q, kept);
            *targets.fileInfoLength = static_cast<uint8_t>(kept);
            break;
        }
        case HardwareVersion:
            // The first value byte; a version item always carries one.
            if (length - q < 3) return broken();
            *targets.hardwareVersion = data[q + 2];
            break;
        default: break;  // reserved and one-byte items are skipped
        }
        q += 2 + valueLength;
    }
    return broken();
}

bool IspAreaOf(uint32_t imageLength, uint32_t ispaddr, uint32_t ispsize, uint32_t* areaSize) {
    if (ispaddr != 0) {
        // From ispaddr to the end of the image, which must fit into ispsize.
        if (imageLength <= ispaddr || imageLength - ispaddr > ispsize) return false;
        *areaSize = imageLength - ispaddr;
        return true;
    }
    // The first ispsize bytes, at most the whole image.
    const uint32_t size = std::min(ispsize, imageLength);
    if (size == 0) return false;
    *areaSize = size;
    return true;
}

MarkAreaResult TakeMarkArea(uint8_t* image, uint32_t* length, const MarkBlockTargets& targets) {
    uint32_t ispaddr = 0, ispsize = 0;
    if (!DecodeMarkBlock(image, *length, targets, &ispaddr, &ispsize)) return MarkAreaResult::NoMark;
    uint32_t areaSize = 0;
    if (!IspAreaOf(*length, ispaddr, ispsize, &areaSize)) return MarkAreaResult::BadArea;
    std::memmove(image, image + ispaddr, areaSize);
    *length = areaSize;
    return MarkAreaResult::Area;
}
