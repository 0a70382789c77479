// The terminal's hexadecimal text (data in "HEX" mode, the end code) and the
// message SEND builds from the command, the data and the end code.
#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "isp/IntelHex.h"
#include "tools/HexText.h"
#include "tools/TerminalMessage.h"

namespace {
QByteArray Text(const std::vector<uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    TerminalMessageParts parts;
    parts.withCommand = in.Flag();
    parts.withData = in.Flag();
    parts.dataAsHex = in.Flag();
    const size_t commandLength = in.Choice();
    const size_t endCodeLength = in.Choice() % 16;
    parts.command = Text(in.Bytes(commandLength));
    parts.endCode = Text(in.Bytes(endCodeLength));
    parts.data = Text(in.Rest());

    // Groups of three characters; a group counts when its second digit is there.
    const std::vector<uint8_t> bytes = HexTextToBytes(parts.data);
    const size_t chars = static_cast<size_t>(parts.data.size());
    FUZZ_CHECK(bytes.size() == (chars < 2 ? 0 : (chars - 2) / 3 + 1));
    for (size_t i = 0; i < bytes.size(); ++i)
        FUZZ_CHECK(bytes[i] == HexPairToByte(parts.data[static_cast<qsizetype>(3 * i)],
                                             parts.data[static_cast<qsizetype>(3 * i + 1)]));

    const std::optional<std::vector<uint8_t>> message = BuildTerminalMessage(parts);
    if (!message) return 0;
    FUZZ_CHECK(message->size() <= kTerminalMessageCapacity);
    // The end code, read as hexadecimal text, always closes the message.
    const std::vector<uint8_t> end = HexTextToBytes(parts.endCode);
    FUZZ_CHECK(message->size() >= end.size());
    FUZZ_CHECK(std::equal(end.rbegin(), end.rend(), message->rbegin()));
    return 0;
}
