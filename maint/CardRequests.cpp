/*
 * Builds the requests for a controller's card stores and decodes the counts it answers. The
 * builders only fill in sub-command, data and time-out; sending is the caller's part. The parsers
 * take the reply's data with the length the exchange returned, and check that length before they
 * read.
 */
#include "maint/CardRequests.h"

namespace {
constexpr uint8_t kReadCounts = 0x04;
constexpr uint8_t kReadFingerprints = 0x24;
constexpr uint8_t kAddTestEntries = 0xB5;
constexpr uint8_t kClearStore = 0x03;

constexpr uint8_t kLegalCardsKind = 0x01;
constexpr uint8_t kCardRecordsKind = 0x02;
constexpr uint8_t kClearLegalCards = 0x01;
constexpr uint8_t kClearCardRecords = 0x04;

constexpr uint32_t kReadTimeoutMs = 3000;
// Filling or clearing a store takes the controller a while.
constexpr uint32_t kWriteTimeoutMs = 5000;

constexpr size_t kLegalCardsAt = 7;
constexpr size_t kCardRecordsAt = 11;
constexpr size_t kFingerprintsAt = 5;

// Needs four readable bytes. 10 27 00 00 gives 0x2710, or 10000, whatever the host's byte order.
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

CardRequest AddTestEntries(uint8_t kind, uint32_t count) {
    // The count goes out low byte first: kind 1 with 1000 entries gives 01 E8 03 00 00.
    return {kAddTestEntries,
            {kind, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count >> 16),
             static_cast<uint8_t>(count >> 24)},
            kWriteTimeoutMs};
}
}  // namespace

CardRequest ReadCountsRequest() { return {kReadCounts, {}, kReadTimeoutMs}; }

CardRequest ReadFingerprintPersonsRequest() {
    return {kReadFingerprints, {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0x73}, kReadTimeoutMs};
}

CardRequest AddTestLegalCardsRequest(uint32_t count) { return AddTestEntries(kLegalCardsKind, count); }
CardRequest AddTestCardRecordsRequest(uint32_t count) { return AddTestEntries(kCardRecordsKind, count); }
CardRequest ClearLegalCardsRequest() { return {kClearStore, {kClearLegalCards}, kWriteTimeoutMs}; }
CardRequest ClearCardRecordsRequest() { return {kClearStore, {kClearCardRecords}, kWriteTimeoutMs}; }

std::optional<CardCounts> ParseCardCounts(const uint8_t* data, size_t length) {
    // The second count ends at byte 14, so a reply under 15 bytes gives neither count, even if the
    // first would fit.
    if (length < kCardRecordsAt + 4) return std::nullopt;
    return CardCounts{Le32(data + kLegalCardsAt), Le32(data + kCardRecordsAt)};
}

std::optional<uint32_t> ParseFingerprintPersons(const uint8_t* data, size_t length) {
    if (length < kFingerprintsAt + 4) return std::nullopt;
    // The shift drops an odd lowest bit: a raw 7 gives 3.
    return Le32(data + kFingerprintsAt) >> 1;
}
