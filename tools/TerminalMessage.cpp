/*
 * Joins command, data and end code into one byte vector, giving up at the first part that would
 * overflow the capacity.
 */
#include "tools/TerminalMessage.h"

#include "tools/HexText.h"

std::optional<std::vector<uint8_t>> BuildTerminalMessage(const TerminalMessageParts& parts) {
    std::vector<uint8_t> message;
    auto append = [&](const uint8_t* bytes, size_t count) {
        // The subtraction cannot wrap below zero, because this check keeps message from ever
        // growing past the capacity.
        if (count > kTerminalMessageCapacity - message.size()) return false;
        message.insert(message.end(), bytes, bytes + count);
        return true;
    };
    auto appendText = [&](const QByteArray& text) {
        return append(reinterpret_cast<const uint8_t*>(text.constData()), static_cast<size_t>(text.size()));
    };
    auto appendHex = [&](const QByteArray& text) {
        // Decoding comes first, so the capacity limit counts decoded bytes, not hex characters.
        const std::vector<uint8_t> bytes = HexTextToBytes(text);
        return append(bytes.data(), bytes.size());
    };

    if (parts.withCommand && !appendText(parts.command)) return std::nullopt;
    if (parts.withData && !(parts.dataAsHex ? appendHex(parts.data) : appendText(parts.data))) return std::nullopt;
    if (!appendHex(parts.endCode)) return std::nullopt;
    return message;
}
