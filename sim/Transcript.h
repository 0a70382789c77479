#pragma once
// What a simulated device received and sent, frame by frame, for tests to assert on
// and for people to watch (kelvarn-sim --transcript).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/FrameCodec.h"

namespace sim {

struct TranscriptEntry {
  enum Dir { Received, Sent } dir = Received;
  std::vector<uint8_t> bytes;
  // Received: the request the frame carried (also when its CRC was wrong).
  // Sent: the request being answered; unset for bytes pushed with SendRaw and for noise.
  std::optional<Request> request;
  bool crcOk = true;  // Received: false when the device rejected the frame; Sent: false for a WrongCrc reply
  uint64_t msSinceStart = 0;
};

// Upper-case hex bytes separated by blanks: "24 01 01 00".
std::string HexBytes(const std::vector<uint8_t>& bytes);
// One line for people: time, direction, what the frame is, and its bytes.
std::string FormatTranscriptLine(const TranscriptEntry& e);

}  // namespace sim
