#pragma once
// Cuts requests out of the byte stream a device receives. Bytes arrive in arbitrary
// pieces, possibly with line noise between frames, so the parser keeps what it has
// not used yet and resynchronises on the next start byte (0x24 or 0x19) whenever a
// candidate frame turns out not to be one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/FrameCodec.h"

namespace sim {

// One frame found in the stream: its bytes, the request it carries and whether its
// CRC was right. A device ignores a frame whose CRC is wrong.
struct ParsedFrame {
  Request request;
  bool crcOk = true;
  std::vector<uint8_t> bytes;
};

class RequestParser {
 public:
  // Requests with a correct CRC, in order; frames with a wrong CRC are dropped.
  std::vector<Request> Feed(const uint8_t* p, size_t n);
  // Every complete frame, those with a wrong CRC included (crcOk false).
  std::vector<ParsedFrame> FeedFrames(const uint8_t* p, size_t n);
  // Bytes held while waiting for the rest of a frame.
  size_t Pending() const { return buffer_.size(); }
  void Reset() { buffer_.clear(); }

 private:
  std::vector<uint8_t> buffer_;
};

}  // namespace sim
