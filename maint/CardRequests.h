#pragma once
// The requests of the Legitimate_Card page. Each goes to the controller itself (its
// number is RIZ_ID's index) as a WideFrame with command 2, and the two reads
// answer with counts as 32-bit values, low byte first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

inline constexpr uint8_t kCardCommand = 2;

struct CardRequest {
    uint8_t sub = 0;
    std::vector<uint8_t> data;
    uint32_t timeoutMs = 0;
};

CardRequest ReadCountsRequest();                       // 0x04
CardRequest ReadFingerprintPersonsRequest();           // 0x24
CardRequest AddTestLegalCardsRequest(uint32_t count);  // 0xB5, kind 1
CardRequest AddTestCardRecordsRequest(uint32_t count); // 0xB5, kind 2
CardRequest ClearLegalCardsRequest();                  // 0x03, 1
CardRequest ClearCardRecordsRequest();                 // 0x03, 4

struct CardCounts {
    uint32_t legalCards = 0;
    uint32_t cardRecords = 0;
};

// Reply data bytes 7 to 10 and 11 to 14; nothing when the reply is too short to
// hold them.
std::optional<CardCounts> ParseCardCounts(const uint8_t* data, size_t length);
// Half the value in reply data bytes 5 to 8; nothing when the reply is too short.
std::optional<uint32_t> ParseFingerprintPersons(const uint8_t* data, size_t length);

// How many SystemTime ticks the read button stays disabled while the controller
// clears a store.
inline constexpr int32_t kClearLegalCardsHoldTicks = 11;
inline constexpr int32_t kClearCardRecordsHoldTicks = 16;
