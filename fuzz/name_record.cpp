// The name record of model 42: the image's file name as the device stores it, with
// the image length and block count.
#include <QString>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "isp/NameRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint32_t imageLength = in.Choice32();
    const bool utf8 = in.Flag();
    const std::vector<uint8_t> text = in.Rest();
    const char* chars = reinterpret_cast<const char*>(text.data());
    const auto count = static_cast<qsizetype>(text.size());
    // The path as the user typed it or the dialog gave it.
    const QString path = utf8 ? QString::fromUtf8(chars, count) : QString::fromLatin1(chars, count);

    UploadName name;
    const std::optional<std::vector<uint8_t>> record = NameRecordFor(path, imageLength, &name);
    FUZZ_CHECK(!name.text.contains('/') && !name.text.contains('\\'));
    FUZZ_CHECK(path.endsWith(name.text));
    if (!record) {
        FUZZ_CHECK(static_cast<size_t>(name.bytes.size()) > kUploadNameMax);
        return 0;
    }
    const std::vector<uint8_t>& r = *record;
    const size_t n = static_cast<size_t>(name.bytes.size());
    FUZZ_CHECK(n <= kUploadNameMax && r.size() == n + 9);
    FUZZ_CHECK(r[0] == n && std::equal(r.begin() + 1, r.begin() + 1 + static_cast<std::ptrdiff_t>(n),
                                       reinterpret_cast<const uint8_t*>(name.bytes.constData())));
    FUZZ_CHECK(r[n + 1] == 0x00 && r[n + 2] == 0x01);
    const uint32_t length = r[n + 3] | r[n + 4] << 8 | r[n + 5] << 16 | static_cast<uint32_t>(r[n + 6]) << 24;
    FUZZ_CHECK(length == imageLength);
    const uint64_t blocks = (uint64_t{imageLength} + 511) / 512;
    FUZZ_CHECK((r[n + 7] | r[n + 8] << 8) == static_cast<int>(blocks & 0xFFFF));
    return 0;
}
