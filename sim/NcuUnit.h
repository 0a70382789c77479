#pragma once
// A simulated network control unit: a gateway on 127.0.0.1 that takes one TCP client
// at a time, wants a login with its access code, relays device commands (0x0401) and
// short queries (0x0402) to the frame devices behind it, and takes long blocks in
// chunks (0x0210), keeping the block so a test can compare it with what was sent.
// It runs its own thread, which waits in poll() for the client, timers and wake-ups;
// every public member is thread-safe.
//
// Messages, both ways: 02 19 91 07 | data length (32 bits, LSB first) | sequence |
// code high | code low | status | data. A reply repeats the request's sequence number
// and code; status 0 success, 1 failure with an error number (16 bits, LSB first) in
// the data, anything else failure.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/FrameCodec.h"
#include "sim/FrameDevice.h"

namespace sim {

inline constexpr uint16_t kNcuLoginCode = 0x0101;
inline constexpr uint16_t kNcuRelayCommandCode = 0x0401;
inline constexpr uint16_t kNcuRelayQueryCode = 0x0402;
inline constexpr uint16_t kNcuChunkedWriteCode = 0x0210;
inline constexpr const char* kNcuDefaultAccessCode = "418257";

// Error numbers the unit sends with status 1.
inline constexpr uint16_t kNcuErrorLoginRefused = 0x0001;
inline constexpr uint16_t kNcuErrorNotLoggedIn = 0x0002;
inline constexpr uint16_t kNcuErrorNoSuchDevice = 0x0003;
// Status the unit sends for a request it cannot make sense of.
inline constexpr uint8_t kNcuStatusRejected = 3;

// One message the unit received or sent.
struct NcuMessageEntry {
  enum Dir { Received, Sent } dir = Received;
  uint8_t sequence = 0;
  uint16_t code = 0;
  uint8_t status = 0;
  uint32_t lengthField = 0;   // the data length its header announced
  // The data; a login's access code is kept masked with '*' (its zero byte stays).
  std::vector<uint8_t> data;
  // Received 0x0401 / 0x0402: the command the unit handed to the device behind it,
  // and the wait value the relay block asked for.
  std::optional<Request> relayed;
  uint16_t waitValue = 0;
  uint64_t msSinceStart = 0;
};

// A fault the unit commits in answering, so each rule of the client's reply wait can
// be exercised. It applies to the message after `skip` normally answered ones, once
// (or to every later one while persistent).
struct NcuFault {
  enum Kind {
    None,
    Silent,              // no reply: the client times out (a chunk is then resent smaller)
    Late,                // the reply after delayMs
    OtherSequenceFirst,  // after delayMs a reply (status 0, data EE) with sequence + 1, gapMs later the real one
    HeaderOnlyFirst,     // a header-only message (data length 0) in front of the reply, in one write
    Status,              // the reply with `status` and `data` (e.g. 1 and 34 12: error number 4660)
    LengthField,         // a header announcing `length` data bytes, followed by `data` only
    DropConnection,      // close the connection instead of answering
    Garbage              // send `data` as it is instead of the reply: bytes that are no message
  } kind = None;
  size_t skip = 0;
  int delayMs = 0;
  int gapMs = 0;
  uint8_t status = 0;
  std::vector<uint8_t> data;
  uint32_t length = 0;
  bool persistent = false;
};

class NcuUnit {
 public:
  NcuUnit();
  ~NcuUnit();  // stops the thread, closes the client and the listener
  NcuUnit(const NcuUnit&) = delete;
  NcuUnit& operator=(const NcuUnit&) = delete;

  // Listens on 127.0.0.1 (port 0: a free one) and returns the port. Throws
  // std::runtime_error on failure.
  uint16_t Start(uint16_t port = 0);
  void Stop();

  void SetAccessCode(const std::string& code);
  // A device behind the unit; relay blocks reach it by the low byte of its address.
  void AddDevice(const FrameDevice& device);
  template <class F>
  void WithDevices(F f) {
    std::lock_guard<std::mutex> lock(mu_);
    f(devices_);
  }

  void SetFault(const NcuFault& fault);
  void ClearFault();

  std::vector<NcuMessageEntry> Transcript() const;
  // Only what the unit received, in order.
  std::vector<NcuMessageEntry> ReceivedMessages() const;
  void ClearTranscript();  // also restarts the count WaitForMessages looks at
  // Waits (no spinning) until `count` messages have arrived since the start or the
  // last ClearTranscript. False on time-out.
  bool WaitForMessages(size_t count, int timeoutMs) const;
  // Waits until a client is connected (true) or none is (false). False on time-out.
  bool WaitForClient(bool connected, int timeoutMs) const;

  // The block assembled from the chunks of the last chunked write, and whether its
  // end message has arrived.
  std::vector<uint8_t> WrittenBlock() const;
  bool WriteEnded() const;
  // Why the device's thread stopped on its own (an exception from a handler it runs,
  // or a failed poll); its descriptors are closed then, so the tool sees it go.
  // Empty while it runs; kept until the next start.
  std::string LastError() const;

 private:
  struct Impl;
  void Run();
  void Failed(const std::string& why);
  void CloseAllLocked();
  void Wake() const;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::mutex control_;  // serialises Start and Stop
  std::vector<FrameDevice> devices_;
  std::unique_ptr<Impl> impl_;
  std::string lastError_;
  std::thread thread_;
};

}  // namespace sim
