#pragma once
// The device side of the two command frames: what a Kelvarn device receives from the
// tool (requests) and what it sends back (replies). Written from the device's point
// of view and on purpose sharing no code with the tool's link, so a mistake on one
// side shows up as a failed exchange instead of passing unnoticed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

enum class FrameKind { Narrow, Wide };

inline constexpr uint8_t kNarrowRequestStart = 0x24;  // "$"
inline constexpr uint8_t kWideRequestStart = 0x19;
inline constexpr uint8_t kNarrowReplyStart = 0x42;  // "B"
inline constexpr uint8_t kWideReplyStart = 0x91;
inline constexpr uint8_t kEndByte = 0x03;
// Largest request length L (sub-command plus data) a device buffer takes.
inline constexpr size_t kMaxRequestLength = 1025;

struct Request {
  FrameKind kind = FrameKind::Narrow;
  uint8_t packet = 1;
  uint32_t address = 1;  // a NarrowFrame carries only the low 16 bits
  uint8_t command = 0;
  uint8_t sub = 0;
  std::vector<uint8_t> data;  // the bytes behind the sub-command
  bool operator==(const Request&) const = default;
};

struct Reply {
  uint8_t status = 0;
  std::vector<uint8_t> data;
  bool setCommandBit7 = false;  // some firmware answers a NarrowFrame with bit 7 of the command set
  bool noAnswer = false;        // the device stays silent (a relay reports it as absent)
  bool dropConnection = false;  // noAnswer, and a TCP client is dropped (a device restarting)
  int delayMs = 0;              // the device is busy this long before it answers (a flash write)
};

// Every field of a reply as it goes on the wire. A well-formed reply is made by
// ReplyFieldsFor; the fault injector changes exactly one field before encoding.
struct ReplyFrameFields {
  FrameKind kind = FrameKind::Narrow;
  uint8_t spare = 0x00;  // byte 1, which the tool does not examine
  uint32_t address = 1;
  uint8_t command = 0;  // NarrowFrame only; a WideFrame reply has no command byte
  uint8_t packet = 1;
  uint8_t status = 0;
  std::vector<uint8_t> data;
  std::optional<uint16_t> length;  // L as sent; unset means data.size()
  bool forceLongForm = false;      // send L in the long form even when it is <= 255
  uint8_t lengthCheckXor = 0;      // non-zero makes the length check byte wrong
  uint8_t endByte = kEndByte;
  uint16_t crcXor = 0;  // non-zero makes the CRC wrong
};

// Appends L in the short form (C, L) when L <= 255 and not forced long, else in the
// long form (C, 00, L low, L high). C is NOT L, or NOT (L low XOR L high).
void AppendLength(std::vector<uint8_t>& out, uint16_t length, bool forceLongForm = false, uint8_t checkXor = 0);

// The frame the tool sends for `req` (L = data + 1; NarrowFrame CRC through the end
// byte, WideFrame CRC through the last data byte with the end byte behind it).
std::vector<uint8_t> EncodeRequest(const Request& req);

ReplyFrameFields ReplyFieldsFor(const Request& req, const Reply& reply);
std::vector<uint8_t> EncodeReplyFields(const ReplyFrameFields& fields);
// A well-formed reply to `req`: same address, command and packet number.
std::vector<uint8_t> EncodeReply(const Request& req, const Reply& reply);

}  // namespace sim
