#include "sim/RelayDecode.h"

#include <algorithm>

namespace sim {
namespace {
constexpr size_t kQuerySize = 5;
constexpr size_t kBlockHead = 7;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace

std::optional<RelayedCommand> DecodeRelayQuery(const std::vector<uint8_t>& b) {
  if (b.size() != kQuerySize || b[1] != 0x00) return std::nullopt;
  return RelayedCommand{b[0], Le16(&b[2]), b[4], {}};
}

std::optional<RelayedCommand> DecodeRelayBlock(const std::vector<uint8_t>& b) {
  if (b.size() < kBlockHead || b[1] != 0x00) return std::nullopt;
  const size_t m = Le16(&b[5]);
  // Bytes behind the m data bytes (the tool's start step with an information item
  // carries one) are ignored, as a real relay does.
  if (b.size() < kBlockHead + m) return std::nullopt;
  return RelayedCommand{b[0], Le16(&b[2]), b[4],
                        std::vector<uint8_t>(b.begin() + kBlockHead, b.begin() + static_cast<std::ptrdiff_t>(kBlockHead + m))};
}

std::optional<Reply> RelayToDevice(const RelayedCommand& cmd, uint8_t command, const std::vector<FrameDevice>& bus) {
  const auto device = std::find_if(bus.begin(), bus.end(), [&](const FrameDevice& d) {
    return (d.address & 0xFF) == cmd.deviceId && d.answersNarrow;
  });
  if (device == bus.end()) return std::nullopt;
  Request inner;
  inner.kind = FrameKind::Narrow;
  inner.packet = 1;
  inner.address = device->address & 0xFFFF;
  inner.command = command;
  inner.sub = cmd.sub;
  inner.data = cmd.data;
  Reply answer = device->Answer(inner);
  if (answer.noAnswer) return std::nullopt;
  answer.status &= 0x7F;
  if (answer.status == 0 && !answer.data.empty()) answer.data.erase(answer.data.begin());
  // A frame carries at least one data byte.
  if (answer.data.empty()) answer.data = {0x00};
  answer.setCommandBit7 = false;
  return answer;
}

}  // namespace sim
