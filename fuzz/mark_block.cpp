// The file mark and the information block behind it: the items the upload keeps and
// the ISP area it cuts out of the image.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "isp/MarkBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const bool withMark = in.Flag();
    const size_t markAt = in.Choice();
    std::vector<uint8_t> image = in.Rest();
    // Most images worth looking at carry the mark; put it in where the input says.
    if (withMark) {
        const auto* mark = reinterpret_cast<const uint8_t*>(kFileMark);
        const size_t at = std::min(markAt, image.size());
        image.insert(image.begin() + static_cast<std::ptrdiff_t>(at), mark, mark + kFileMarkLength);
    }

    // The targets sit in exact-size buffers, so a write beyond them is caught.
    std::vector<uint8_t> item(kFileInfoItemSize, 0xEE);
    uint8_t itemLength = 0xEE, hardware = 0xEE;
    uint32_t ispaddr = 0xDEADBEEF, ispsize = 0xDEADBEEF;
    const bool found = DecodeMarkBlock(image.data(), image.size(), {item.data(), &itemLength, &hardware}, &ispaddr,
                                       &ispsize);
    if (withMark) FUZZ_CHECK(found);
    if (!found) FUZZ_CHECK(ispaddr == 0xDEADBEEF && ispsize == 0xDEADBEEF);
    // A kept item is never longer than the start step can carry.
    FUZZ_CHECK(itemLength == 0xEE || itemLength <= kFileInfoItemSize);

    uint32_t areaSize = 0;
    const bool usable = found && IspAreaOf(static_cast<uint32_t>(image.size()), ispaddr, ispsize, &areaSize);
    if (usable) {
        FUZZ_CHECK(areaSize > 0 && areaSize <= image.size());
        FUZZ_CHECK(static_cast<uint64_t>(ispaddr) + areaSize <= image.size());
        if (ispaddr != 0) FUZZ_CHECK(areaSize <= ispsize);
    }

    // What the upload does with the image: the same decision, the area moved to the
    // front. The copy is exactly the image's size.
    std::vector<uint8_t> moved = image;
    uint32_t length = static_cast<uint32_t>(moved.size());
    std::vector<uint8_t> item2(kFileInfoItemSize, 0xEE);
    uint8_t itemLength2 = 0xEE, hardware2 = 0xEE;
    const MarkAreaResult r = TakeMarkArea(moved.data(), &length, {item2.data(), &itemLength2, &hardware2});
    FUZZ_CHECK(item2 == item && itemLength2 == itemLength && hardware2 == hardware);
    switch (r) {
    case MarkAreaResult::NoMark:
        FUZZ_CHECK(!found && moved == image && length == image.size());
        break;
    case MarkAreaResult::BadArea:
        FUZZ_CHECK(found && !usable && moved == image);
        break;
    case MarkAreaResult::Area:
        FUZZ_CHECK(usable && length == areaSize);
        FUZZ_CHECK(std::equal(moved.begin(), moved.begin() + length, image.begin() + ispaddr));
        break;
    }
    return 0;
}
