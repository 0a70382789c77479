#pragma once
// The command line of kelvarn-sim, parsed into what the executable sets up.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/FrameDevice.h"

namespace sim {

struct SimOptions {
  bool pty = false;
  std::optional<uint16_t> tcpPort;
  std::string pathFile;  // --print-path-file
  bool transcript = false;
  bool help = false;
  FrameDevice device;  // address, type, version, build and name as given
};

struct ParsedCommandLine {
  SimOptions options;
  std::string error;  // non-empty: a usage error to show
};

ParsedCommandLine ParseSimCommandLine(const std::vector<std::string>& args);
std::string SimHelpText();

}  // namespace sim
