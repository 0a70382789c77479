#pragma once
// A simulated device taking a firmware image over UDP on a loopback address
// (127.0.0.1 unless given another of 127.0.0.0/8, so several devices can use one
// port), the way the network updater of the devices does: a start datagram naming
// the device family,
// a size datagram, numbered blocks of up to 256 bytes and an end datagram with the
// confirmation code. Each datagram is answered to its sender with an
// acknowledgement: status (0 success, 1 refused) and the datagram's first five
// bytes. The image is kept so a test can compare it with what was sent.
// It runs its own thread, which waits in poll() for datagrams and wake-ups; every
// public member is thread-safe.
//
// Datagrams as the device reads them (numbers LSB first):
//   "MVB47QD" 65 | information item
//   66 | image length (32 bits)
//   67 | block number (16) | offset, low 16 bits (16) | n (16) | n data bytes
//   68 | confirmation code (5 characters)
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

inline constexpr uint16_t kUdpUpdatePort = 3195;
inline constexpr const char* kUdpUpdateFamily = "MVB47QD";
inline constexpr const char* kUdpDefaultConfirmationCode = "KVISP";
inline constexpr uint8_t kUdpStartType = 0x65;
inline constexpr uint8_t kUdpSizeType = 0x66;
inline constexpr uint8_t kUdpBlockType = 0x67;
inline constexpr uint8_t kUdpEndType = 0x68;
// The largest image the device takes.
inline constexpr uint32_t kUdpImageLimit = 524288;
inline constexpr uint8_t kUdpStatusRefused = 1;

// One datagram the device received or sent. The code of an end datagram is kept
// masked with '*'.
struct UdpDatagramEntry {
  enum Dir { Received, Sent } dir = Received;
  std::vector<uint8_t> bytes;
  uint16_t peerPort = 0;     // the tool's port it came from or went to
  uint64_t msSinceStart = 0;
};

// A fault the device commits in acknowledging, so each rule of the tool's wait and
// retries can be exercised. It applies to the datagrams of one type (or any), after
// `skip` of them were answered normally, to `count` of them (0: every one after).
struct UdpFault {
  enum Kind {
    None,
    Status,  // refuses the datagram: an acknowledgement with `status`, nothing kept
    Silent,  // takes the datagram but its acknowledgement is lost
    Short,      // takes the datagram, acknowledges with only the first `length` bytes
    Duplicate,  // takes and acknowledges the datagram; a copy of that acknowledgement comes
                // late, just ahead of the acknowledgement of the next datagram
    Reorder     // takes the datagram but holds its acknowledgement back until the next
                // datagram (the tool's repeat of it, once its wait ran out) is acknowledged
  } kind = None;
  int type = -1;        // 0x65..0x68, or -1 for any datagram
  size_t skip = 0;
  size_t count = 1;
  uint8_t status = kUdpStatusRefused;
  size_t length = 5;
};

// A dotted IPv4 address in 127.0.0.0/8: the only addresses a simulated device binds,
// so it never listens beyond this machine.
bool IsLoopbackAddress(const std::string& text);

class UdpUpdater {
 public:
  UdpUpdater();
  ~UdpUpdater();  // stops the thread and closes the socket
  UdpUpdater(const UdpUpdater&) = delete;
  UdpUpdater& operator=(const UdpUpdater&) = delete;

  // Binds `address` (port 0: a free one) and returns the port. Throws
  // std::runtime_error on failure, also for an address outside 127.0.0.0/8: the
  // simulated device never opens a port to the network.
  uint16_t Start(uint16_t port = 0, const std::string& address = "127.0.0.1");
  void Stop();

  void SetConfirmationCode(const std::string& code);
  // Each block datagram takes the device `ms` to write into its flash: its
  // acknowledgement comes that much later, and the device reads nothing meanwhile.
  void SetWriteDelay(int ms);
  void SetFault(const UdpFault& fault);
  void ClearFault();

  // The image as far as it arrived: as long as the size datagram announced, with
  // 0xFF where no block was written.
  std::vector<uint8_t> Image() const;
  // The information item of the last start datagram.
  std::vector<uint8_t> InfoItem() const;
  // True once an end datagram with the right code came after every block.
  bool Completed() const;

  std::vector<UdpDatagramEntry> Transcript() const;
  std::vector<UdpDatagramEntry> ReceivedDatagrams() const;
  void ClearTranscript();  // also restarts the count WaitForDatagrams looks at
  // A long transfer may keep only the count (the image is kept either way).
  void KeepTranscript(bool keep);
  size_t ReceivedCount() const;
  // Waits (no spinning) until `count` datagrams have arrived since the start or the
  // last ClearTranscript. False on time-out.
  bool WaitForDatagrams(size_t count, int timeoutMs) const;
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
  std::unique_ptr<Impl> impl_;
  std::string lastError_;
  std::thread thread_;
};

}  // namespace sim
