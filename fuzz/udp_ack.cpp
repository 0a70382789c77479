// The network update's acknowledgement check, against each kind of datagram the
// update sends.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "isp/UpdateDatagrams.h"

// Builds one of four kinds of update datagram from the input, checks its size, then treats the
// remaining bytes as an acknowledgement of it. CheckAcknowledgement must give -1 for an answer
// that is too short, the answer's own length when it matches, and -2 otherwise.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const size_t kind = in.Below(4);
    const uint16_t number = in.Choice16();
    const uint32_t imageLength = in.Choice32() % (kNetworkImageLimit + 1);
    const std::vector<uint8_t> item = in.Bytes(in.Choice() % 33);
    const std::vector<uint8_t> ack = in.Rest();

    std::vector<uint8_t> sent;
    switch (kind) {
    case 0:
        sent = BuildStartDatagram(item.data(), item.size());
        FUZZ_CHECK(sent.size() == item.size() + 8);
        break;
    case 1:
        sent = BuildSizeDatagram(imageLength);
        FUZZ_CHECK(sent.size() == 5);
        break;
    case 2: {
        // The block datagram reads only the image it is given.
        const std::vector<uint8_t> image(imageLength, 0xA5);
        sent = BuildBlockDatagram(number, image.data(), imageLength);
        const uint64_t offset = uint64_t{number} * kUpdateBlockSize;
        // An offset at or past the image end gives n = 0, so the datagram is just 7 bytes;
        // comparing first keeps the unsigned subtraction from wrapping.
        const uint64_t n = offset < imageLength ? std::min<uint64_t>(kUpdateBlockSize, imageLength - offset) : 0;
        FUZZ_CHECK(sent.size() == n + 7);
        FUZZ_CHECK(number < UpdateBlockCount(imageLength) || n == 0);
        break;
    }
    default:
        sent = BuildEndDatagram(ConfirmationCodeFrom(std::string(item.begin(), item.end())));
        FUZZ_CHECK(sent.size() == 6);
        break;
    }

    const int length = static_cast<int>(ack.size());
    const int r = CheckAcknowledgement(ack.data(), length, sent.data(), sent.size());
    if (length < kMinimumAcknowledgement) {
        FUZZ_CHECK(r == -1);
        return 0;
    }
    // Each kind's size check above guarantees at least 5 bytes (the size datagram has exactly 5),
    // so this comparison stays inside sent.
    const bool good = ack[0] == 0 && std::equal(sent.begin(), sent.begin() + 5, ack.begin() + 1);
    FUZZ_CHECK(r == (good ? length : -2));
    return 0;
}
