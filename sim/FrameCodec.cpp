/*
 * Serialises request and reply frames byte by byte into a vector. A reply is made in two steps,
 * first the field values and then the bytes, so a caller can alter a field in between and have it
 * sent wrong. Both encoders share the address, length and CRC helpers, and bytes must be appended
 * in wire order because the CRC is taken over what the vector holds at that moment.
 */
#include "sim/FrameCodec.h"

#include "sim/Crc16Arc.h"

namespace sim {
namespace {

void AppendCrc(std::vector<uint8_t>& out, uint16_t crc) {
  out.push_back(static_cast<uint8_t>(crc & 0xFF));
  out.push_back(static_cast<uint8_t>(crc >> 8));
}

// Least significant byte first: address 0x1234 gives 34 12 in a narrow frame and 34 12 00 00 in a
// wide one.
void AppendAddress(std::vector<uint8_t>& out, FrameKind kind, uint32_t address) {
  const int bytes = kind == FrameKind::Narrow ? 2 : 4;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(address >> (8 * i)));
}

}  // namespace

void AppendLength(std::vector<uint8_t>& out, uint16_t length, bool forceLongForm, uint8_t checkXor) {
  if (length <= 255 && !forceLongForm) {
    out.push_back(static_cast<uint8_t>(~length & 0xFF) ^ checkXor);
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  // For length 300 (0x012C) lo is 2C and hi 01, their XOR is 2D and its complement D2, so D2 00 2C
  // 01 goes out.
  const uint8_t lo = static_cast<uint8_t>(length & 0xFF);
  const uint8_t hi = static_cast<uint8_t>(length >> 8);
  out.push_back(static_cast<uint8_t>(~(lo ^ hi)) ^ checkXor);
  out.push_back(0x00);
  out.push_back(lo);
  out.push_back(hi);
}

std::vector<uint8_t> EncodeRequest(const Request& req) {
  std::vector<uint8_t> out;
  out.reserve(req.data.size() + 16);
  out.push_back(req.kind == FrameKind::Narrow ? kNarrowRequestStart : kWideRequestStart);
  out.push_back(req.packet);
  AppendAddress(out, req.kind, req.address);
  out.push_back(req.command);
  AppendLength(out, static_cast<uint16_t>(req.data.size() + 1));
  out.push_back(req.sub);
  out.insert(out.end(), req.data.begin(), req.data.end());
  if (req.kind == FrameKind::Narrow) {
    out.push_back(kEndByte);
    // The argument is evaluated before AppendCrc appends, so the CRC covers the end byte but not
    // itself.
    AppendCrc(out, Crc16Arc(out.data(), out.size()));
  } else {
    AppendCrc(out, Crc16Arc(out.data(), out.size()));
    out.push_back(kEndByte);
  }
  return out;
}

ReplyFrameFields ReplyFieldsFor(const Request& req, const Reply& reply) {
  ReplyFrameFields f;
  f.kind = req.kind;
  f.address = req.kind == FrameKind::Narrow ? (req.address & 0xFFFF) : req.address;
  f.command = static_cast<uint8_t>(reply.setCommandBit7 ? (req.command | 0x80) : req.command);
  f.packet = req.packet;
  f.status = reply.status;
  f.data = reply.data;
  return f;
}

std::vector<uint8_t> EncodeReplyFields(const ReplyFrameFields& f) {
  std::vector<uint8_t> out;
  out.reserve(f.data.size() + 16);
  out.push_back(f.kind == FrameKind::Narrow ? kNarrowReplyStart : kWideReplyStart);
  out.push_back(f.spare);
  AppendAddress(out, f.kind, f.address);
  if (f.kind == FrameKind::Narrow) out.push_back(f.command);
  out.push_back(f.packet);
  out.push_back(f.status);
  // An overriding length changes only the announced number; the data bytes below still go out in
  // full.
  AppendLength(out, f.length.value_or(static_cast<uint16_t>(f.data.size())), f.forceLongForm, f.lengthCheckXor);
  out.insert(out.end(), f.data.begin(), f.data.end());
  if (f.kind == FrameKind::Narrow) {
    out.push_back(f.endByte);
    AppendCrc(out, Crc16Arc(out.data(), out.size()) ^ f.crcXor);
  } else {
    AppendCrc(out, Crc16Arc(out.data(), out.size()) ^ f.crcXor);
    out.push_back(f.endByte);
  }
  return out;
}

std::vector<uint8_t> EncodeReply(const Request& req, const Reply& reply) {
  return EncodeReplyFields(ReplyFieldsFor(req, reply));
}

}  // namespace sim
