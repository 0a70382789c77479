/*
 * Unwraps the command that a controller request carries, sends it to the devices on the bus and
 * turns the outcome into one reply. A request it cannot unwrap gets status 3, and one that no
 * device answers gets status 1.
 */
#include "sim/ControllerDevice.h"

#include "sim/RelayDecode.h"

namespace sim {
namespace {
constexpr uint8_t kStatusDeviceError = 1;
constexpr uint8_t kStatusCommandRefused = 3;
}  // namespace

Reply ControllerDevice::Answer(const Request& req) const {
  const uint8_t versionRead = kind == ControllerKind::Riz ? kRizVersionRead : kMtz2000VersionRead;
  const uint8_t relay = kind == ControllerKind::Riz ? kRizRelay : kMtz2000Relay;
  Reply refused;
  refused.status = kStatusCommandRefused;
  refused.data = {0x00};
  if (req.kind != FrameKind::Wide || req.command != kControllerCommand) return refused;

  std::optional<RelayedCommand> cmd;
  uint8_t innerCommand = 0;
  if (req.sub == versionRead) {
    cmd = DecodeRelayQuery(req.data);
  } else if (req.sub == relay) {
    cmd = DecodeRelayBlock(req.data);
    innerCommand = 1;
  }
  if (!cmd) return refused;
  if (std::optional<Reply> answer = RelayToDevice(*cmd, innerCommand, bus)) return *answer;
  Reply noDevice;
  noDevice.status = kStatusDeviceError;
  // Low byte first, so error number 3 goes out as 03 00.
  noDevice.data = {static_cast<uint8_t>(kControllerErrorNoDevice), static_cast<uint8_t>(kControllerErrorNoDevice >> 8)};
  return noDevice;
}

FrameDevice ControllerDevice::AsFrameDevice() const {
  FrameDevice d;
  d.address = address;
  d.answersNarrow = false;
  d.answersWide = true;
  // The handler owns a copy and outlives this object; later changes to kind or bus do not reach
  // it.
  const ControllerDevice self = *this;
  d.handler = [self](const Request& req) -> std::optional<Reply> { return self.Answer(req); };
  return d;
}

}  // namespace sim
