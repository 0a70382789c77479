#pragma once
// One simulated device on the bus that answers NarrowFrame and WideFrame requests:
// with `replyData` unless `handler` claims the request or, with identityAnswers, the
// request is one of the identity requests the tool sends when it reads a version.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/FrameCodec.h"

namespace sim {

class FrameDevice {
 public:
  uint32_t address = 1;
  uint8_t typeCode = 39;
  uint8_t major = 1, minor = 0;  // shown by the tool in hexadecimal: V 1.00
  uint8_t build = 0;
  std::string name = "QJ-R1000";
  bool answersNarrow = true;  // a device behind a serial line speaks NarrowFrame,
  bool answersWide = true;    // one on the network WideFrame; some speak both
  std::vector<uint8_t> replyData = {0x00};  // answer data when nothing else claims the request
  // Answer the version-reading requests (0x65 device information, 0x78 build number,
  // 0x64 basic answer, WideFrame (1) 0x29 and (2) 0x04) from the fields above.
  bool identityAnswers = false;
  // How firmware that predates a request answers it: in full, with a short answer of
  // three bytes (what older NarrowFrame firmware sends), or refused with status 3.
  enum class Support { Full, ShortAnswer, Refused };
  Support information = Support::Full;  // 0x65
  Support buildNumber = Support::Full;  // NarrowFrame 0x78
  // Optional: return a reply to claim the request, std::nullopt to leave it to the
  // defaults. It runs on the simulator's thread with the simulator locked, so it
  // must not call back into the Simulator.
  std::function<std::optional<Reply>(const Request&)> handler;

  // Whether a request is meant for this device: its address (low 16 bits for a
  // NarrowFrame, which carries no more) and a frame kind it speaks. A real bus
  // device stays silent otherwise.
  bool Addressed(const Request& req) const;
  // The answer to a request meant for this device.
  Reply Answer(const Request& req) const;

  // The identity answers, also usable from handlers. The name goes out whole, up to
  // the 255 bytes its length byte can count.
  std::vector<uint8_t> DeviceInformation() const;  // sub-command 0x65
  std::vector<uint8_t> BuildNumberAnswer() const;  // NarrowFrame 0x78
  std::vector<uint8_t> BasicAnswer() const;        // NarrowFrame 0x64
};

}  // namespace sim
