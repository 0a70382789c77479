#pragma once
// Turns the device's answer to one request, and the fault in force, into what goes on
// the wire and when. Pure: the simulator's thread only carries the plan out.
#include <cstdint>
#include <vector>

#include "sim/Fault.h"
#include "sim/FrameCodec.h"

namespace sim {

struct ReplyPlan {
  enum Action {
    Send,     // write `pieces` in order: the first after firstDelayMs, each next pieceGapMs later
    Silent,   // send nothing
    Drop,     // close the connection (TCP); on a pseudo-terminal the same as Silent
    Noise,    // send one 0x00 every noisePeriodMs until the next request
    Vanish    // close the pseudo-terminal and the TCP client: the device is gone
  } action = Send;
  std::vector<std::vector<uint8_t>> pieces;
  int firstDelayMs = 0;
  int pieceGapMs = 0;
  int noisePeriodMs = 0;
  bool crcOk = true;  // false when the reply's CRC was made wrong on purpose
};

inline constexpr int kDefaultSplitGapMs = 20;
inline constexpr int kDefaultNoisePeriodMs = 500;
inline constexpr uint16_t kTooLongReplyLength = 1025;

ReplyPlan PlanReply(const Request& req, const Reply& reply, const Fault& fault);

}  // namespace sim
