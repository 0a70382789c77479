// The terminal's receive display: one read of the module's bytes into the 0xFF-filled
// receive buffer, shown as text or as hexadecimal bytes.
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "tools/ReceiveDisplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const bool timeRecord = in.Flag();
    // One read takes at most kReceiveReadCapacity bytes into the buffer.
    const std::vector<uint8_t> read = in.Bytes(kReceiveReadCapacity);
    std::vector<uint8_t> received(kReceiveBufferSize, 0xFF);
    std::copy(read.begin(), read.end(), received.begin());

    const size_t count = ShownByteCount(received.data(), received.size());
    FUZZ_CHECK(count <= read.size());
    FUZZ_CHECK(std::find(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(count), uint8_t{0xFF}) ==
               read.begin() + static_cast<std::ptrdiff_t>(count));

    const QString hex = ReceivedLineText(received.data(), count, ReceiveView::Hex);
    FUZZ_CHECK(static_cast<size_t>(hex.size()) == 3 * count);
    for (size_t i = 0; i < count; ++i) {
        const QString group = QString(" %1").arg(received[i], 2, 16, QChar('0')).toUpper();
        FUZZ_CHECK(hex.mid(static_cast<qsizetype>(3 * i), 3) == group);
    }
    const QString text = ReceivedLineText(received.data(), count, ReceiveView::Ascii);
    FUZZ_CHECK(static_cast<size_t>(text.size()) <= count);
    if (timeRecord) FUZZ_CHECK(WithTimeRecord(text, "12:34:56") == text + "  12:34:56");
    return 0;
}
