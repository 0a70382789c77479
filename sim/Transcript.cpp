/*
 * Renders transcript entries as single text lines: a head built in a fixed buffer, followed by the
 * frame's bytes in hex.
 */
#include "sim/Transcript.h"

#include <cstdio>

namespace sim {

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ' ';
    // High half first: 0x2A gives "2A".
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 0x0F];
  }
  return s;
}

std::string FormatTranscriptLine(const TranscriptEntry& e) {
  char head[128];
  const char* dir = e.dir == TranscriptEntry::Received ? "RX" : "TX";
  if (e.request) {
    const Request& r = *e.request;
    std::snprintf(head, sizeof head, "%8llu ms %s %s addr=%u cmd=%02X sub=%02X%s: ",
                  static_cast<unsigned long long>(e.msSinceStart), dir,
                  r.kind == FrameKind::Narrow ? "narrow" : "wide", static_cast<unsigned>(r.address), r.command, r.sub,
                  e.crcOk ? "" : (e.dir == TranscriptEntry::Received ? " REJECTED (bad CRC)" : " (bad CRC on purpose)"));
  } else {
    std::snprintf(head, sizeof head, "%8llu ms %s raw: ", static_cast<unsigned long long>(e.msSinceStart), dir);
  }
  // The bytes are appended to a string, not printed into head, so a frame longer than the 128-byte
  // buffer is still shown whole.
  return head + HexBytes(e.bytes);
}

}  // namespace sim
