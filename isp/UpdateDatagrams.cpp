/*
 * Builds the network update's request datagrams as byte vectors and judges the device's replies to
 * them. The functions keep no state: the caller holds the order of steps, the block number and the
 * datagram last sent. Both reply checks need that datagram, because they compare its first bytes
 * with the echo.
 */
#include "isp/UpdateDatagrams.h"

#include <algorithm>
#include <cstring>

#include "isp/UploadEncoding.h"

namespace {
// Bits above 15 are dropped, so a 32-bit length goes out as two calls, low half first.
void Put16(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}
}  // namespace

std::vector<uint8_t> BuildStartDatagram(const uint8_t* infoItem, size_t infoLength) {
    std::vector<uint8_t> d(kUpdateFamilyNameLength + 1 + infoLength);
    std::memcpy(d.data(), kUpdateFamilyName, kUpdateFamilyNameLength);
    d[kUpdateFamilyNameLength] = kUploadStartSub;
    if (infoLength > 0) std::memcpy(d.data() + kUpdateFamilyNameLength + 1, infoItem, infoLength);
    return d;
}

std::vector<uint8_t> BuildSizeDatagram(uint32_t imageLength) {
    std::vector<uint8_t> d(5);
    d[0] = kUploadSizeSub;
    Put16(&d[1], imageLength);
    Put16(&d[3], imageLength >> 16);
    return d;
}

std::vector<uint8_t> BuildBlockDatagram(uint16_t number, const uint8_t* image, uint32_t imageLength) {
    const uint32_t offset = static_cast<uint32_t>(number) * kUpdateBlockSize;
    // Block 3 of a 1000-byte image starts at 768 and carries 232 bytes; block 4 would start past
    // the end and carries none.
    const uint32_t n = offset < imageLength ? std::min<uint32_t>(kUpdateBlockSize, imageLength - offset) : 0;
    std::vector<uint8_t> d(7 + n);
    d[0] = kUploadBlockSub;
    Put16(&d[1], number);
    // Block 256 starts at 65536, so this field wraps to 0.
    Put16(&d[3], offset & 0xFFFF);
    Put16(&d[5], n);
    if (n > 0) std::memcpy(d.data() + 7, image + offset, n);
    return d;
}

std::vector<uint8_t> BuildEndDatagram(const ConfirmationCode& code) {
    std::vector<uint8_t> d(1 + code.size());
    d[0] = kUploadEndSub;
    std::memcpy(d.data() + 1, code.data(), code.size());
    return d;
}

uint16_t UpdateBlockCount(uint32_t imageLength) {
    // 1000 bytes give 1255 / 256 = 4 blocks; an empty image gives 0.
    return static_cast<uint16_t>((imageLength + kUpdateBlockSize - 1) / kUpdateBlockSize);
}

ConfirmationCode ConfirmationCodeFrom(const std::string& text) {
    ConfirmationCode code{};
    for (size_t i = 0; i < code.size() && i < text.size(); ++i) code[i] = static_cast<uint8_t>(text[i]);
    return code;
}

int CheckAcknowledgement(const uint8_t* ack, int ackLength, const uint8_t* sent, size_t sentLength) {
    if (ackLength < kMinimumAcknowledgement) return -1;
    // A refusal and a foreign echo both end as -2; AnswersOtherDatagram tells them apart, as it
    // ignores the status.
    if (ack[0] != 0) return -2;
    // A datagram is never shorter than five bytes; compare what there is.
    const size_t echo = std::min<size_t>(5, sentLength);
    if (!std::equal(ack + 1, ack + 1 + echo, sent)) return -2;
    return ackLength;
}

bool AnswersOtherDatagram(const uint8_t* ack, int ackLength, const uint8_t* sent, size_t sentLength) {
    if (ackLength < kMinimumAcknowledgement) return false;
    const size_t echo = std::min<size_t>(5, sentLength);
    return !std::equal(ack + 1, ack + 1 + echo, sent);
}
