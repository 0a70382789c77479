/*
 * Lays out relay blocks byte by byte; the full block is the short query with a length and the data
 * appended.
 */
#include "ncu/RelayBlock.h"

std::vector<uint8_t> BuildRelayQuery(uint32_t deviceAddress, uint16_t waitValue, uint8_t subCommand) {
    // A wait value of 300 (0x012C) goes out as 2C 01.
    return {static_cast<uint8_t>(deviceAddress), 0x00, static_cast<uint8_t>(waitValue),
            static_cast<uint8_t>(waitValue >> 8), subCommand};
}

std::vector<uint8_t> BuildRelayBlock(uint32_t deviceAddress, uint16_t waitValue, uint8_t subCommand,
                                     const uint8_t* data, size_t length) {
    if (length > 0xFFFF) return {};
    std::vector<uint8_t> block = BuildRelayQuery(deviceAddress, waitValue, subCommand);
    block.push_back(static_cast<uint8_t>(length));
    block.push_back(static_cast<uint8_t>(length >> 8));
    // With length 0 the data pointer is not used, so it may be null.
    if (length > 0) block.insert(block.end(), data, data + length);
    return block;
}
