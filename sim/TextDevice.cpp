/*
 * Scans serial input byte by byte for short text commands and gathers the answers; the state kept
 * between calls lets a command split over several reads still match.
 */
#include "sim/TextDevice.h"

namespace sim {

std::string TextDevice::Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::vector<uint8_t> TextDevice::Feed(const uint8_t* bytes, size_t count) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (sawV_ && b == '\r') out.insert(out.end(), versionText.begin(), versionText.end());
    if (b == 'x') ++leaves_;
    if (b == 'i' && lastTwo_ == "in") {
      out.insert(out.end(), initializeText.begin(), initializeText.end());
      ++initializations_;
    }
    sawV_ = b == 'v';
    // Drops the older byte: "in" followed by 'i' becomes "ni".
    lastTwo_ = lastTwo_.substr(lastTwo_.empty() ? 0 : lastTwo_.size() - 1) + static_cast<char>(b);
  }
  return out;
}

}  // namespace sim
