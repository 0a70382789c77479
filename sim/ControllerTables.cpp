/*
 * Plays the device side of the count, clear and parameter requests. Each Answer first returns
 * nullopt for a request that is not its own, then checks the data strictly and refuses a mismatch
 * before anything is changed. Accepted requests read or write fields under the store's mutex, so a
 * test sees their effect through the getters.
 */
#include "sim/ControllerTables.h"

namespace sim {
namespace {
constexpr uint8_t kCardCommand = 2;
constexpr uint8_t kReadCounts = 0x04;
constexpr uint8_t kReadFingerprints = 0x24;
constexpr uint8_t kAddTestEntries = 0xB5;
constexpr uint8_t kClearStore = 0x03;
constexpr uint8_t kParameterCommand = 1;
constexpr uint8_t kStandbyLight = 0x67;
constexpr uint8_t kKeyControl = 0x32;
constexpr uint8_t kStatusRefused = 3;
// The table values around the counts; distinct so that a reader off by a byte shows.
constexpr uint8_t kFiller = 0x5A;

// Overwrites four bytes in place, so out must already reach at + 4. The value 0x01020304 at 7 puts
// 04 03 02 01 into bytes 7 to 10.
void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Needs four readable bytes at p. Each is widened before its shift, so a high byte of 0x80 or more
// never lands in a signed int.
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
Reply Refused() {
  Reply r;
  r.status = kStatusRefused;
  r.data = {0x00};
  return r;
}
Reply Done() { return Reply{0, {0x00}, false}; }
}  // namespace

void CardStore::SetCounts(uint32_t legalCards, uint32_t cardRecords, uint32_t fingerprintValue) {
  std::lock_guard<std::mutex> lock(mu_);
  legal_ = legalCards;
  records_ = cardRecords;
  fingerprints_ = fingerprintValue;
}

uint32_t CardStore::LegalCards() const {
  std::lock_guard<std::mutex> lock(mu_);
  return legal_;
}

uint32_t CardStore::CardRecords() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_;
}

std::optional<Reply> CardStore::Answer(const Request& req) {
  if (req.kind != FrameKind::Wide || req.command != kCardCommand) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  const std::vector<uint8_t>& d = req.data;
  switch (req.sub) {
    case kReadCounts: {
      if (!d.empty()) return Refused();
      Reply r;
      r.data.assign(16, kFiller);
      PutLe32(r.data, 7, legal_);
      PutLe32(r.data, 11, records_);
      return r;
    }
    case kReadFingerprints: {
      static const std::vector<uint8_t> kQuery = {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0x73};
      // Compares length and content together, so a shorter or longer query is refused too.
      if (d != kQuery) return Refused();
      Reply r;
      r.data.assign(10, kFiller);
      PutLe32(r.data, 5, fingerprints_);
      return r;
    }
    case kAddTestEntries: {
      // The size is tested first, which makes d[0] and the four count bytes safe to read.
      if (d.size() != 5 || (d[0] != 1 && d[0] != 2)) return Refused();
      uint32_t& store = d[0] == 1 ? legal_ : records_;
      // Data 01 05 00 00 00 raises 10 legal cards to 15. The sum is unsigned and wraps past 32
      // bits.
      store += Le32(&d[1]);
      return Done();
    }
    // Card records are selected by 4 here but by 2 when adding, so clearing with 02 is refused.
    case kClearStore:
      if (d.size() != 1 || (d[0] != 1 && d[0] != 4)) return Refused();
      (d[0] == 1 ? legal_ : records_) = 0;
      return Done();
    default:
      return std::nullopt;
  }
}

// The lambda shares ownership, so the store lives as long as any copy of the handler.
std::function<std::optional<Reply>(const Request&)> CardStore::Handler(std::shared_ptr<CardStore> store) {
  return [store](const Request& req) { return store->Answer(req); };
}

uint8_t ParameterStore::StandbyLight() const {
  std::lock_guard<std::mutex> lock(mu_);
  return light_;
}

std::vector<uint8_t> ParameterStore::KeyControl() const {
  std::lock_guard<std::mutex> lock(mu_);
  return keys_;
}

void ParameterStore::Refuse(std::set<uint8_t> subs) {
  std::lock_guard<std::mutex> lock(mu_);
  refused_ = std::move(subs);
}

std::optional<Reply> ParameterStore::Answer(const Request& req) {
  // The frame kind is not tested, so both layouts are answered, unlike in CardStore.
  if (req.command != kParameterCommand || (req.sub != kStandbyLight && req.sub != kKeyControl)) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  if (refused_.count(req.sub)) return Refused();
  const std::vector<uint8_t>& d = req.data;
  if (req.sub == kStandbyLight) {
    if (d.size() != 1 || (d[0] != 0xFF && d[0] != 0x01)) return Refused();
    light_ = d[0];
  } else {
    // Only 00 04 and 04 04 pass; a refused request leaves the earlier setting in place.
    if (d.size() != 2 || (d[0] != 0 && d[0] != 4) || d[1] != 4) return Refused();
    keys_ = d;
  }
  return Done();
}

std::function<std::optional<Reply>(const Request&)> ParameterStore::Handler(std::shared_ptr<ParameterStore> store) {
  return [store](const Request& req) { return store->Answer(req); };
}

}  // namespace sim
