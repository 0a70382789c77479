// The end mark: the run of 0xFF where the firmware ends, for every model family.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "ident/ModelFamilies.h"
#include "isp/EndMark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // Every family, and a number beside the table at each end.
    const int model = static_cast<int>(in.Below(families::kCount + 2)) - 1;
    // The runs that matter are far longer than any input: an erased stretch goes in
    // where the input says, short, or about as long as the loader families' run.
    size_t erased = 0;
    switch (in.Below(3)) {
    case 0: break;
    case 1: erased = in.Choice16() % 4096; break;
    default: erased = kLoaderEndMarkRun - 128 + in.Choice(); break;
    }
    const size_t erasedAt = in.Choice16();
    std::vector<uint8_t> image = in.Rest();
    image.insert(image.begin() + static_cast<std::ptrdiff_t>(std::min(erasedAt, image.size())), erased, 0xFF);

    size_t cut = SIZE_MAX;
    const EndMarkResult r = CheckEndMarkRule(model, image.data(), image.size(), &cut);
    FUZZ_CHECK(EndMarkMessage(r) != nullptr);
    FUZZ_CHECK((r == EndMarkResult::Ok) == (std::strlen(EndMarkMessage(r)) == 0));
    if (r != EndMarkResult::Ok) {
        FUZZ_CHECK(cut == SIZE_MAX);
        return 0;
    }
    FUZZ_CHECK(cut <= image.size() && cut >= kMinimumImage);
    // The cut stands where a whole run ends, or at the end of the image.
    const size_t run = families::Of(model).longEndMark ? kLoaderEndMarkRun : kEndMarkRun;
    if (cut < image.size()) {
        FUZZ_CHECK(cut + 1 >= run);
        FUZZ_CHECK(std::all_of(image.begin() + static_cast<std::ptrdiff_t>(cut + 1 - run),
                               image.begin() + static_cast<std::ptrdiff_t>(cut + 1),
                               [](uint8_t b) { return b == 0xFF; }));
    }
    return 0;
}
