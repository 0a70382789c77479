#include "sim/RequestParser.h"

#include <algorithm>

#include "sim/Crc16Arc.h"

namespace sim {
namespace {

enum class Outcome { Incomplete, NotAFrame, Frame };

struct Attempt {
  Outcome outcome = Outcome::Incomplete;
  size_t length = 0;  // bytes of the frame, for Outcome::Frame
  ParsedFrame frame;
};

Attempt NotAFrame() {
  Attempt a;
  a.outcome = Outcome::NotAFrame;
  return a;
}

bool IsStartByte(uint8_t b) { return b == kNarrowRequestStart || b == kWideRequestStart; }

// Tries to read one request starting at p[0] (a start byte). Structural faults
// (length check byte, length out of range, end byte) mean the start byte was noise;
// a wrong CRC still makes a frame, which the device then rejects.
Attempt TryParse(const uint8_t* p, size_t n) {
  Attempt a;
  const bool narrow = p[0] == kNarrowRequestStart;
  const size_t addressBytes = narrow ? 2 : 4;
  const size_t checkPos = 3 + addressBytes;  // start, packet, address, command
  if (n < checkPos + 2) return a;
  const uint8_t check = p[checkPos];
  size_t length = p[checkPos + 1];
  size_t header = checkPos + 2;
  if (length != 0) {
    if (check != static_cast<uint8_t>(~length & 0xFF)) return NotAFrame();
  } else {
    if (n < checkPos + 4) return a;
    const uint8_t lo = p[checkPos + 2];
    const uint8_t hi = p[checkPos + 3];
    if (check != static_cast<uint8_t>(~(lo ^ hi))) return NotAFrame();
    length = static_cast<size_t>(lo) | (static_cast<size_t>(hi) << 8);
    header = checkPos + 4;
  }
  if (length == 0 || length > kMaxRequestLength) return NotAFrame();
  const size_t total = header + length + 3;  // + end byte + CRC
  if (n < total) return a;

  const size_t bodyEnd = header + length;  // one past the last data byte
  size_t endPos, crcPos, crcCovers;
  if (narrow) {
    endPos = bodyEnd;
    crcPos = bodyEnd + 1;
    crcCovers = bodyEnd + 1;
  } else {
    crcPos = bodyEnd;
    endPos = bodyEnd + 2;
    crcCovers = bodyEnd;
  }
  if (p[endPos] != kEndByte) return NotAFrame();

  a.outcome = Outcome::Frame;
  a.length = total;
  const uint16_t sent = static_cast<uint16_t>(p[crcPos] | (p[crcPos + 1] << 8));
  a.frame.crcOk = Crc16Arc(p, crcCovers) == sent;
  a.frame.bytes.assign(p, p + total);
  Request& r = a.frame.request;
  r.kind = narrow ? FrameKind::Narrow : FrameKind::Wide;
  r.packet = p[1];
  r.address = 0;
  for (size_t i = 0; i < addressBytes; ++i) r.address |= static_cast<uint32_t>(p[2 + i]) << (8 * i);
  r.command = p[2 + addressBytes];
  r.sub = p[header];
  r.data.assign(p + header + 1, p + bodyEnd);
  return a;
}

}  // namespace

std::vector<ParsedFrame> RequestParser::FeedFrames(const uint8_t* p, size_t n) {
  buffer_.insert(buffer_.end(), p, p + n);
  std::vector<ParsedFrame> frames;
  size_t pos = 0;
  while (true) {
    pos = static_cast<size_t>(std::find_if(buffer_.begin() + static_cast<std::ptrdiff_t>(pos), buffer_.end(), IsStartByte) - buffer_.begin());
    if (pos == buffer_.size()) break;
    Attempt a = TryParse(buffer_.data() + pos, buffer_.size() - pos);
    if (a.outcome == Outcome::NotAFrame) {
      ++pos;
      continue;
    }
    if (a.outcome == Outcome::Frame) {
      frames.push_back(std::move(a.frame));
      pos += a.length;
      continue;
    }
    // Incomplete. A noise byte that looks like a start byte may announce a long frame
    // and would hold back a real request behind it; if a complete frame with a good
    // CRC already stands later in the buffer, the earlier start byte was noise.
    size_t later = pos + 1;
    bool skipped = false;
    for (; later < buffer_.size(); ++later) {
      if (!IsStartByte(buffer_[later])) continue;
      Attempt b = TryParse(buffer_.data() + later, buffer_.size() - later);
      if (b.outcome == Outcome::Frame && b.frame.crcOk) {
        pos = later;
        skipped = true;
        break;
      }
    }
    if (!skipped) break;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
  return frames;
}

std::vector<Request> RequestParser::Feed(const uint8_t* p, size_t n) {
  std::vector<Request> requests;
  for (ParsedFrame& f : FeedFrames(p, n))
    if (f.crcOk) requests.push_back(std::move(f.request));
  return requests;
}

}  // namespace sim
