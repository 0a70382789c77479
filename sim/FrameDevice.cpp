#include "sim/FrameDevice.h"

#include <algorithm>

namespace sim {
namespace {

// The name length travels in one byte.
constexpr size_t kMaxNameBytes = 255;
constexpr uint8_t kInformationItemTag = 0x01;
// Status of a reply to a command the firmware does not know.
constexpr uint8_t kStatusCommandRefused = 3;

// What firmware that predates a request sends instead of the full answer.
Reply Limited(FrameDevice::Support support, std::vector<uint8_t> full, std::vector<uint8_t> shortAnswer) {
  Reply r;
  switch (support) {
    case FrameDevice::Support::Full: r.data = std::move(full); break;
    case FrameDevice::Support::ShortAnswer: r.data = std::move(shortAnswer); break;
    case FrameDevice::Support::Refused:
      r.status = kStatusCommandRefused;
      r.data = {0x00};
      break;
  }
  return r;
}

}  // namespace

bool FrameDevice::Addressed(const Request& req) const {
  if (req.kind == FrameKind::Narrow) return answersNarrow && req.address == (address & 0xFFFF);
  return answersWide && req.address == address;
}

// Layout read by the tool: [0] 0x00, [1] item tag, [2] name length N, [3..N+2] name,
// [N+3..N+5] three item bytes (type code, 0, 0), [N+6..N+7] reserved,
// [N+8] major, [N+9] minor, [N+10] build. Bytes 1 to N+5 are the device's
// information item, which the tool hands back at the start of an upload.
std::vector<uint8_t> FrameDevice::DeviceInformation() const {
  const size_t n = std::min(name.size(), kMaxNameBytes);
  std::vector<uint8_t> d;
  d.push_back(0x00);
  d.push_back(kInformationItemTag);
  d.push_back(static_cast<uint8_t>(n));
  d.insert(d.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
  d.insert(d.end(), {typeCode, 0x00, 0x00, 0x00, 0x00, major, minor, build});
  return d;
}

// More than five bytes, build number at [3].
std::vector<uint8_t> FrameDevice::BuildNumberAnswer() const { return {0x00, typeCode, major, build, minor, 0x00}; }

// Device type at [1], version at [2], [3].
std::vector<uint8_t> FrameDevice::BasicAnswer() const { return {0x00, typeCode, major, minor}; }

Reply FrameDevice::Answer(const Request& req) const {
  if (handler) {
    if (std::optional<Reply> claimed = handler(req)) return *claimed;
  }
  Reply r;
  if (!identityAnswers) {
    r.data = replyData;
  } else if (req.command == 0 && req.sub == 0x65) {
    return Limited(information, DeviceInformation(), {0x00, typeCode, major});
  } else if (req.kind == FrameKind::Narrow && req.command == 0 && req.sub == 0x78) {
    return Limited(buildNumber, BuildNumberAnswer(), {0x00, build, 0x00});
  } else if (req.kind == FrameKind::Narrow && req.command == 0 && req.sub == 0x64) {
    r.data = BasicAnswer();
  } else if (req.kind == FrameKind::Wide && req.command == 1 && req.sub == 0x29) {
    r.data = {0x00, 0x00, typeCode, major, minor};  // type at [2], version at [3], [4]
  } else if (req.kind == FrameKind::Wide && req.command == 2 && req.sub == 0x04) {
    r.data = {typeCode, major, minor};  // type at [0], version at [1], [2]
  } else {
    r.data = replyData;
  }
  return r;
}

}  // namespace sim
