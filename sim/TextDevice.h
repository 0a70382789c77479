#pragma once
// A device that speaks plain text on its serial line instead of frames, as the time
// terminals do: "v" followed by a carriage return makes it send its version text
// (a line or two, each ended by CR LF); "x" takes it out of its version display and
// gets no answer; "ini" makes it initialize itself (erase its data) and say so.
// Every other byte is ignored.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class TextDevice {
 public:
  // What the device sends for "v" CR, exactly as given.
  std::string versionText = "KT-350 V2.10\r\n2024-03-01\r\n";

  // The text for these lines, each followed by CR LF.
  static std::string Lines(const std::vector<std::string>& lines);

  // Takes bytes from the line and returns what the device sends back now.
  std::vector<uint8_t> Feed(const uint8_t* bytes, size_t count);
  // How often "x" has arrived.
  size_t LeaveCount() const { return leaves_; }
  // What the device sends for "ini", exactly as given.
  std::string initializeText = "Initial Start\r\n";
  // How often "ini" has arrived.
  size_t InitializeCount() const { return initializations_; }

 private:
  bool sawV_ = false;
  size_t leaves_ = 0;
  size_t initializations_ = 0;
  std::string lastTwo_;  // the two bytes before the current one, for "ini"
};

}  // namespace sim
