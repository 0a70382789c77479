#pragma once
// A serial module that understands AT commands, as the tool's terminal talks to:
// it takes command lines ended by CR or LF (empty lines are ignored) and answers
// each in plain text, every answer line ended by CR LF:
//   "AT"                      OK
//   "AT+KEY?"                 +KEY:<value> then OK, for a key it knows; else ERROR:(0)
//   "AT+KEY=<value>"          OK, and the key now has that value
//   any other "AT+..."        OK (actions such as AT+RESET, AT+INQ)
//   anything else             ERROR:(0)
// An answer set for a command line replaces the built-in one, byte for byte, so a
// test can make the module send 0xFF or zero bytes. Every member is thread-safe.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/Simulator.h"

namespace sim {

class AtModule {
 public:
  AtModule();

  // What the module sends for this exact command line (without its line end).
  void SetAnswer(const std::string& commandLine, std::vector<uint8_t> answer);
  // The value a key such as "NAME" has now.
  std::string Value(const std::string& key) const;
  // The command lines received so far, in order.
  std::vector<std::string> CommandLines() const;

  // Takes bytes from the line and returns what the module sends back now.
  std::vector<uint8_t> Feed(const uint8_t* bytes, size_t count);

  // The module as what a Simulator serves on its pseudo-terminal or TCP port.
  static Simulator::StreamFeed AsStreamDevice(std::shared_ptr<AtModule> module);

 private:
  std::vector<uint8_t> Answer(const std::string& line);

  mutable std::mutex mu_;
  std::map<std::string, std::string> values_;
  std::map<std::string, std::vector<uint8_t>> answers_;
  std::vector<std::string> lines_;
  std::string pending_;
};

}  // namespace sim
