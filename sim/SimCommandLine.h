#pragma once
// The command line of kelvarn-sim, parsed into what the executable sets up.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/ControllerDevice.h"
#include "sim/FrameDevice.h"
#include "sim/UploadDevice.h"

namespace sim {

// One device on the line, as the device options describe it.
struct SimDevice {
  FrameDevice device;  // address, type, version, build and name as given
  // --upload-to: the device takes firmware uploads and writes each whole image here.
  std::string uploadFile;
  // --status: the device refuses every request with this status.
  std::optional<uint8_t> status;
  // After an upload ended whole: silent for restartMs (-1: for good, --dead-after-update),
  // then answering as `after` (--version-after, --name-after, --type-after) when set.
  int restartMs = 0;
  // --block-ms: each image block takes the device this long to write (over the
  // command link, and for the first device over UDP too).
  int blockMs = 0;
  // --silent-block N: the first upload gets no answer from block N on (counted from
  // 0), as a device that drops off the line mid-update; the next upload goes through.
  std::optional<int> silentBlock;
  std::optional<uint8_t> majorAfter, minorAfter, typeAfter;
  std::optional<std::string> nameAfter;
  // --basic-before-update: this firmware refuses the device-information request (the
  // tool names it from its type byte); the image it receives brings firmware that
  // answers that request with the device's own name.
  bool basicBeforeUpdate = false;
  // --answers-before-restart MS: the old firmware answers as before for this long
  // after the image's end, then restarts.
  int answersBeforeRestartMs = 0;
  // --drop-at-restart: while it restarts, a request closes the TCP connection.
  bool dropAtRestart = false;
  // What the device does after an upload ended whole; nullopt when nothing changes.
  std::optional<UploadDevice::Restart> Restart() const;
  // The device as it answers after the restart; nullopt when nothing changes.
  std::optional<FrameDevice> After() const;
};

struct SimOptions {
  bool pty = false;
  std::optional<uint16_t> tcpPort;
  std::string pathFile;  // --print-path-file
  bool transcript = false;
  bool help = false;
  // --version alone: the program's own version (with a value it is the device's).
  bool programVersion = false;
  // The devices on the line: the first, then one more for each --device. The device
  // options (--address, --type, --version, --build, --name, --upload-to, --status)
  // describe the last of them.
  std::vector<SimDevice> devices{SimDevice{}};
  // --text: a text-answering device sending these lines (each ended by CR LF).
  std::vector<std::string> textLines;
  // --riz / --mtz2000: a controller with this number, the devices on its bus.
  std::optional<ControllerKind> controllerKind;
  uint32_t controllerAddress = 0;
  // --at-module: an AT-command module instead of a frame device.
  bool atModule = false;
  // --cards: the device (or controller) also keeps a legal-card list and card records.
  bool cards = false;
  // --udp: the network updater on this UDP port (0: any free one).
  std::optional<uint16_t> udpPort;
  // --udp-address: the loopback address it binds, so several updaters can share
  // the devices' one port.
  std::string udpAddress = "127.0.0.1";
  // --boot-loader: the pty / TCP transports lead to a device in its boot loader.
  bool bootLoader = false;
  // --ncu: a network control unit on this TCP port (0: any free one) with the
  // devices (or the controller) behind it.
  std::optional<uint16_t> ncuPort;
};

struct ParsedCommandLine {
  SimOptions options;
  std::string error;  // non-empty: a usage error to show
};

ParsedCommandLine ParseSimCommandLine(const std::vector<std::string>& args);
std::string SimHelpText();
std::string SimVersionText();

}  // namespace sim
