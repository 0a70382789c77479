#include "tools/HexText.h"

#include "isp/IntelHex.h"

namespace {
// Two digits and the separator behind them.
constexpr qsizetype kGroupSize = 3;
}  // namespace

std::vector<uint8_t> HexTextToBytes(const QByteArray& text) {
    std::vector<uint8_t> bytes;
    for (qsizetype i = 0; i + 1 < text.size(); i += kGroupSize) bytes.push_back(HexPairToByte(text[i], text[i + 1]));
    return bytes;
}
