#pragma once
// What the terminal's SEND writes to the module: the chosen AT command, the data
// text (as typed, or read as hexadecimal text), then the end code.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The message is built in a buffer of this size; a longer one is not sent.
inline constexpr size_t kTerminalMessageCapacity = 10240;

struct TerminalMessageParts {
    bool withCommand = true;     // false with "OnlySendData"
    QByteArray command;          // the list item, character by character
    bool withData = false;       // "Write Command" or "OnlySendData"
    QByteArray data;             // the data box's text
    bool dataAsHex = false;      // "HEX": data is hexadecimal text
    QByteArray endCode;          // always hexadecimal text
};

// The bytes to write, or nothing when they would not fit kTerminalMessageCapacity.
std::optional<std::vector<uint8_t>> BuildTerminalMessage(const TerminalMessageParts& parts);
