/*
 * Plays a serial AT module: Feed gathers bytes into lines, logs each line and appends what Answer
 * returns for it. An unfinished line stays in pending_ until a later call brings its end. One
 * mutex guards the values, the set answers and the log.
 */
#include "sim/AtModule.h"

namespace sim {
namespace {
// A line that never ends is cut here rather than growing without bound.
constexpr size_t kMaxLine = 4096;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
}  // namespace

AtModule::AtModule()
    : values_{{"VERSION", "2.0-20100601"}, {"ADDR", "98d3:31:fd1a2b"}, {"NAME", "KELVARN-AT"},
              {"ROLE", "0"},              {"PSWD", "1234"},           {"UART", "38400,0,0"},
              {"CMODE", "0"},             {"STATE", "INITIALIZED"},   {"CLASS", "0"},
              {"IAC", "9e8b33"}} {}

void AtModule::SetAnswer(const std::string& commandLine, std::vector<uint8_t> answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_[commandLine] = std::move(answer);
}

std::string AtModule::Value(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

std::vector<std::string> AtModule::CommandLines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

std::vector<uint8_t> AtModule::Feed(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (c != '\r' && c != '\n') {
      // Bytes beyond the limit are dropped, and the line is still answered, as its first 4096
      // characters.
      if (pending_.size() < kMaxLine) pending_.push_back(c);
      continue;
    }
    // With CR LF the CR ends the line and the LF finds nothing pending, so the line is answered
    // once.
    if (pending_.empty()) continue;
    lines_.push_back(pending_);
    const std::vector<uint8_t> answer = Answer(pending_);
    out.insert(out.end(), answer.begin(), answer.end());
    pending_.clear();
  }
  return out;
}

// Runs under the lock Feed holds, so it must not lock mu_ again. A set answer wins before parsing,
// so a set "AT+NAME=X" leaves NAME unchanged.
std::vector<uint8_t> AtModule::Answer(const std::string& line) {
  if (const auto set = answers_.find(line); set != answers_.end()) return set->second;
  static const std::string kOk = "OK\r\n";
  static const std::string kError = "ERROR:(0)\r\n";
  if (line == "AT") return Bytes(kOk);
  if (line.rfind("AT+", 0) != 0) return Bytes(kError);

  const std::string rest = line.substr(3);
  // Tested before the question mark, so "AT+NAME=a?" stores "a?". An unknown key is created and
  // can be queried from then on.
  if (const size_t eq = rest.find('='); eq != std::string::npos) {
    values_[rest.substr(0, eq)] = rest.substr(eq + 1);
    return Bytes(kOk);
  }
  if (!rest.empty() && rest.back() == '?') {
    const std::string key = rest.substr(0, rest.size() - 1);
    const auto it = values_.find(key);
    if (it == values_.end()) return Bytes(kError);
    return Bytes("+" + key + ":" + it->second + "\r\n" + kOk);
  }
  return Bytes(kOk);
}

Simulator::StreamFeed AtModule::AsStreamDevice(std::shared_ptr<AtModule> module) {
  // The lambda's copy of the pointer keeps the module alive as long as the feed exists.
  return [module](const uint8_t* bytes, size_t count) { return module->Feed(bytes, count); };
}

}  // namespace sim
