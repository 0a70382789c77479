/*
 * Works out what goes on the wire after one request, without waiting or writing anything. The
 * device's own silence or dropped connection comes first and hides the fault. Otherwise the fault
 * either ends the plan at once, falsifies reply fields before they are encoded, adds delay, or
 * acts on the encoded frame by putting noise before it or cutting it up.
 */
#include "sim/ReplyPlan.h"

#include <algorithm>

namespace sim {

namespace {

// Cuts `frame` at the given offsets; offsets outside the frame or repeated are ignored.
std::vector<std::vector<uint8_t>> Cut(const std::vector<uint8_t>& frame, std::vector<size_t> at) {
  // Halves the frame when no offset is given: 9 bytes become pieces of 4 and 5.
  if (at.empty()) at.push_back(frame.size() / 2);
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  std::vector<std::vector<uint8_t>> pieces;
  size_t from = 0;
  for (size_t cut : at) {
    // Because from starts at 0, this also drops offset 0, so no cut makes an empty piece. Offsets
    // 0, 3 and 20 on a 10-byte frame leave pieces of 3 and 7 bytes.
    if (cut <= from || cut >= frame.size()) continue;
    pieces.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(from), frame.begin() + static_cast<std::ptrdiff_t>(cut));
    from = cut;
  }
  pieces.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(from), frame.end());
  return pieces;
}

}  // namespace

ReplyPlan PlanReply(const Request& req, const Reply& reply, const Fault& fault) {
  ReplyPlan plan;
  if (reply.noAnswer || reply.dropConnection) {
    plan.action = reply.dropConnection ? ReplyPlan::Drop : ReplyPlan::Silent;
    return plan;
  }
  ReplyFrameFields f = ReplyFieldsFor(req, reply);
  plan.firstDelayMs = std::max(0, reply.delayMs);
  switch (fault.kind) {
    case Fault::NoAnswer: plan.action = ReplyPlan::Silent; return plan;
    case Fault::DropConnection: plan.action = ReplyPlan::Drop; return plan;
    case Fault::Vanish: plan.action = ReplyPlan::Vanish; return plan;
    case Fault::NoiseEvery:
      plan.action = ReplyPlan::Noise;
      plan.noisePeriodMs = fault.delayMs > 0 ? fault.delayMs : kDefaultNoisePeriodMs;
      return plan;
    // Returns before the encoding, so these bytes replace the reply but still wait for its delay.
    case Fault::RawBytes: plan.pieces.push_back(fault.bytes); return plan;
    case Fault::WrongCrc: f.crcXor = 0x00FF; plan.crcOk = false; break;
    case Fault::WrongAddress: f.address ^= 0x01; break;
    case Fault::WrongPacket: f.packet = static_cast<uint8_t>(f.packet + 1); break;
    // Bit 7 stays as the reply had it while the low seven bits step on and wrap: 0x81 becomes
    // 0x82, 0xFF becomes 0x80.
    case Fault::WrongCommand: f.command = static_cast<uint8_t>((f.command & 0x80) | ((f.command + 1) & 0x7F)); break;
    case Fault::WrongEndByte: f.endByte = 0x02; break;
    case Fault::WrongLengthCheck: f.lengthCheckXor = 0x5A; break;
    case Fault::LengthZeroLong:
      f.data.clear();
      f.length = 0;
      f.forceLongForm = true;
      break;
    case Fault::LengthTooLong: f.data.resize(kTooLongReplyLength, 0x00); break;
    case Fault::Status: f.status = fault.status; break;
    case Fault::Late: plan.firstDelayMs += std::max(0, fault.delayMs); break;
    case Fault::None:
    case Fault::NoiseBefore:
    case Fault::Split: break;
  }
  std::vector<uint8_t> frame = EncodeReplyFields(f);
  if (fault.kind == Fault::NoiseBefore) {
    plan.pieces.push_back(fault.bytes.empty() ? std::vector<uint8_t>{0x00, 0xFF} : fault.bytes);
    plan.pieces.push_back(std::move(frame));
  } else if (fault.kind == Fault::Split) {
    plan.pieces = Cut(frame, fault.splitAt);
    plan.pieceGapMs = fault.delayMs > 0 ? fault.delayMs : kDefaultSplitGapMs;
  } else {
    plan.pieces.push_back(std::move(frame));
  }
  return plan;
}

}  // namespace sim
