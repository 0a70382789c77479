#pragma once
// What a controller keeps for the tool's maintenance pages, answered from the
// device's side:
//
// CardStore, the legal-card list and the card-record store (WideFrame, command 2):
//   0x04  read counts             reply data bytes 7..10 legal cards, 11..14 card
//                                 records, 32 bits LSB first (the bytes around them
//                                 carry other table values)
//   0x24  read fingerprints       data 03 00 00 00 00 00 00 00 00 73; reply data bytes
//                                 5..8 the raw fingerprint count (twice the persons)
//   0xB5  add test entries        data kind (1 legal cards, 2 card records), count LSB first
//   0x03  clear a store           data 01 legal cards, 04 card records
//
// ParameterStore, the standby light and key control of a device (command 1):
//   0x67  standby light           one byte: 0xFF green, 0x01 red
//   0x32  key control             two bytes: 4 open / 0 close, then 4
//
// Anything else of these shapes is refused with status 3. Each store is shared
// between the test and the device's handler, so every member is thread-safe.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "sim/FrameCodec.h"

namespace sim {

class CardStore {
 public:
  void SetCounts(uint32_t legalCards, uint32_t cardRecords, uint32_t fingerprintValue);
  uint32_t LegalCards() const;
  uint32_t CardRecords() const;
  // Answers the card requests; nullopt for any other request.
  std::optional<Reply> Answer(const Request& req);
  // For FrameDevice::handler: the store answers what is its, the rest goes on.
  static std::function<std::optional<Reply>(const Request&)> Handler(std::shared_ptr<CardStore> store);

 private:
  mutable std::mutex mu_;
  uint32_t legal_ = 0, records_ = 0, fingerprints_ = 0;
};

class ParameterStore {
 public:
  uint8_t StandbyLight() const;                 // 0 until set
  std::vector<uint8_t> KeyControl() const;      // empty until set
  // Sub-commands to refuse with status 3, so a test can make one parameter fail.
  void Refuse(std::set<uint8_t> subs);
  std::optional<Reply> Answer(const Request& req);
  static std::function<std::optional<Reply>(const Request&)> Handler(std::shared_ptr<ParameterStore> store);

 private:
  mutable std::mutex mu_;
  uint8_t light_ = 0;
  std::vector<uint8_t> keys_;
  std::set<uint8_t> refused_;
};

}  // namespace sim
