#include "isp/UpdateDatagrams.h"

#include <algorithm>

#include "isp/UploadEncoding.h"

namespace {
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
}  // namespace

std::vector<uint8_t> BuildStartDatagram(const uint8_t* infoItem, size_t infoLength) {
    std::vector<uint8_t> d(kUpdateFamilyName, kUpdateFamilyName + kUpdateFamilyNameLength);
    d.push_back(kUploadStartSub);
    if (infoLength > 0) d.insert(d.end(), infoItem, infoItem + infoLength);
    return d;
}

std::vector<uint8_t> BuildSizeDatagram(uint32_t imageLength) {
    std::vector<uint8_t> d{kUploadSizeSub};
    Put16(d, imageLength);
    Put16(d, imageLength >> 16);
    return d;
}

std::vector<uint8_t> BuildBlockDatagram(uint16_t number, const uint8_t* image, uint32_t imageLength) {
    const uint32_t offset = static_cast<uint32_t>(number) * kUpdateBlockSize;
    const uint32_t n = offset < imageLength ? std::min<uint32_t>(kUpdateBlockSize, imageLength - offset) : 0;
    std::vector<uint8_t> d{kUploadBlockSub};
    d.reserve(7 + n);
    Put16(d, number);
    Put16(d, offset & 0xFFFF);
    Put16(d, n);
    d.insert(d.end(), image + offset, image + offset + n);
    return d;
}

std::vector<uint8_t> BuildEndDatagram(const ConfirmationCode& code) {
    std::vector<uint8_t> d{kUploadEndSub};
    d.insert(d.end(), code.begin(), code.end());
    return d;
}

uint16_t UpdateBlockCount(uint32_t imageLength) {
    return static_cast<uint16_t>((imageLength + kUpdateBlockSize - 1) / kUpdateBlockSize);
}

ConfirmationCode ConfirmationCodeFrom(const std::string& text) {
    ConfirmationCode code{};
    std::copy_n(text.begin(), std::min(text.size(), code.size()), code.begin());
    return code;
}

int CheckAcknowledgement(const uint8_t* ack, int ackLength, const uint8_t* sent, size_t sentLength) {
    if (ackLength < kMinimumAcknowledgement) return -1;
    if (ack[0] != 0) return -2;
    // A datagram is never shorter than five bytes; compare what there is.
    const size_t echo = std::min<size_t>(5, sentLength);
    if (!std::equal(ack + 1, ack + 1 + echo, sent)) return -2;
    return ackLength;
}
