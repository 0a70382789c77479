/*
 * Plays the receiving side of a firmware transfer over a loopback UDP socket, with faults that
 * tests can inject into its acknowledgements. Run waits in poll with mu_ released and passes
 * readable datagrams through ReadAll to Handle, which records them, picks a fault, lets Take
 * update the transfer and replies through Answer. A transfer has to go start, size, blocks, end,
 * as Take refuses a step whose predecessor is missing. With a write delay set, a block's answer is
 * parked in writing and the socket stays unread until FinishWrite. The state lives in Impl under
 * mu_, while control_ keeps Start and Stop apart.
 */
#include "sim/UdpUpdater.h"
#include "sim/DeviceThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "sim/FdTransports.h"

namespace sim {

using Clock = std::chrono::steady_clock;

namespace {

// Characters in kUdpUpdateFamily without the terminating zero; a start datagram has its type byte
// at this index.
constexpr size_t kFamilyLength = 7;
constexpr size_t kBlockData = 256;
constexpr size_t kEchoLength = 5;
constexpr size_t kCodeLength = 5;
// Larger than the biggest UDP payload IPv4 can carry (65507 bytes), so recvfrom never cuts a
// datagram short.
constexpr size_t kMaxDatagram = 65536;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool IsStart(const std::vector<uint8_t>& d) {
  return d.size() >= kFamilyLength + 1 && std::equal(d.begin(), d.begin() + kFamilyLength, kUdpUpdateFamily) &&
         d[kFamilyLength] == kUdpStartType;
}

// The type the device files a datagram under: the start carries it behind the
// family name, the others in byte 0.
int TypeOf(const std::vector<uint8_t>& d) {
  if (IsStart(d)) return kUdpStartType;
  return d.empty() ? -1 : d[0];
}

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

bool IsLoopbackAddress(const std::string& text) {
  in_addr a{};
  return ::inet_pton(AF_INET, text.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

struct UdpUpdater::Impl {
  WakeFd wake;
  UniqueFd socket;
  uint16_t port = 0;
  std::string code = kUdpDefaultConfirmationCode;
  UdpFault fault;
  size_t faultSeen = 0;   // matching datagrams met since the fault was set
  std::vector<UdpDatagramEntry> transcript;
  bool keepTranscript = true;
  size_t received = 0;

  // The transfer as the device keeps it.
  bool started = false;
  std::vector<uint8_t> info;
  // Blocks and the end are refused until a size datagram has set this; a new start clears it
  // again.
  bool sized = false;
  std::vector<uint8_t> image;
  std::vector<bool> blockSeen;
  bool completed = false;

  bool stop = false;
  const Clock::time_point start = Clock::now();

  // The flash write of a block: its answer waits until `busyUntil`, and the device
  // reads nothing until then.
  int writeDelayMs = 0;
  struct Deferred {
    std::vector<uint8_t> datagram;
    sockaddr_in from{};
    UdpFault::Kind fault = UdpFault::None;
    uint8_t status = 0;
  };
  // Doubles as the busy flag: while it holds a value, Run leaves the socket out of poll and
  // ReadAll reads nothing more.
  std::optional<Deferred> writing;
  Clock::time_point busyUntil;

  uint64_t Ms() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  }

  void Record(UdpDatagramEntry::Dir dir, const std::vector<uint8_t>& bytes, uint16_t peerPort) {
    if (dir == UdpDatagramEntry::Received) ++received;
    if (!keepTranscript) return;
    UdpDatagramEntry e{dir, bytes, peerPort, Ms()};
    // The confirmation code is a credential: the transcript keeps no clear copy.
    if (dir == UdpDatagramEntry::Received && TypeOf(bytes) == kUdpEndType)
      std::fill(e.bytes.begin() + 1, e.bytes.end(), uint8_t{'*'});
    transcript.push_back(std::move(e));
  }

  // The device's handling of one datagram; its status.
  uint8_t Take(const std::vector<uint8_t>& d) {
    switch (TypeOf(d)) {
      case kUdpStartType:
        started = true;
        sized = false;
        completed = false;
        info.assign(d.begin() + kFamilyLength + 1, d.end());
        return 0;
      case kUdpSizeType: {
        if (!started || d.size() != 5) return kUdpStatusRefused;
        const uint32_t length = Le32(&d[1]);
        if (length == 0 || length > kUdpImageLimit) return kUdpStatusRefused;
        sized = true;
        completed = false;
        image.assign(length, 0xFF);
        // Rounded up so a short last block gets its flag: 600 bytes give (600 + 255) / 256 = 3
        // blocks.
        blockSeen.assign((length + kBlockData - 1) / kBlockData, false);
        return 0;
      }
      case kUdpBlockType: {
        if (!sized || d.size() < 7) return kUdpStatusRefused;
        const uint16_t number = Le16(&d[1]);
        const uint16_t offsetLow = Le16(&d[3]);
        const size_t n = Le16(&d[5]);
        // The device places a block by its number; the offset field only checks it.
        const size_t offset = static_cast<size_t>(number) * kBlockData;
        // The offset field holds 16 bits, so it repeats every 256 blocks: block 257 lies at 65792
        // and carries 256. The test against image.size() also keeps blockSeen[number] in range, as
        // a block of at least one byte that fits the image has a flag.
        if (d.size() != n + 7 || n == 0 || n > kBlockData || offsetLow != (offset & 0xFFFF) ||
            offset + n > image.size())
          return kUdpStatusRefused;
        // Every block but the last is full.
        if (n != kBlockData && offset + n != image.size()) return kUdpStatusRefused;
        // Past the checks a block is written in place, so one sent again overwrites the same bytes
        // and blocks may come in any order.
        std::copy(d.begin() + 7, d.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
        blockSeen[number] = true;
        return 0;
      }
      case kUdpEndType: {
        if (!sized || d.size() != 1 + kCodeLength) return kUdpStatusRefused;
        std::string given(d.begin() + 1, d.end());
        // The configured code is brought to exactly five characters: a longer one is cut, and "AB"
        // is compared as AB and three zero bytes.
        std::string wanted = code.substr(0, kCodeLength);
        wanted.resize(kCodeLength, '\0');
        if (given != wanted) return kUdpStatusRefused;
        if (!std::all_of(blockSeen.begin(), blockSeen.end(), [](bool b) { return b; })) return kUdpStatusRefused;
        completed = true;
        return 0;
      }
      default:
        return kUdpStatusRefused;
    }
  }

  // The fault that applies to this datagram, if any.
  UdpFault::Kind FaultFor(const std::vector<uint8_t>& d) {
    if (fault.kind == UdpFault::None) return UdpFault::None;
    if (fault.type >= 0 && TypeOf(d) != fault.type) return UdpFault::None;
    // Counts matching datagrams from 0: with skip 2 and count 1, indexes 0 and 1 pass, 2 gets the
    // fault and 3 passes again.
    const size_t index = faultSeen++;
    if (index < fault.skip) return UdpFault::None;
    if (fault.count != 0 && index >= fault.skip + fault.count) return UdpFault::None;
    return fault.kind;
  }

  // An acknowledgement held back (Reorder) or to be sent again (Duplicate), and whether
  // it goes out ahead of the next acknowledgement or behind it.
  struct LateAck {
    std::vector<uint8_t> ack;
    sockaddr_in to{};
    bool ahead = false;
  };
  std::optional<LateAck> late;

  void SendAck(const std::vector<uint8_t>& ack, const sockaddr_in& to) {
    ssize_t r;
    do r = ::sendto(socket.Get(), ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    while (r < 0 && errno == EINTR);
    Record(UdpDatagramEntry::Sent, ack, ntohs(to.sin_port));
  }

  void Handle(const std::vector<uint8_t>& d, const sockaddr_in& from) {
    const uint16_t peerPort = ntohs(from.sin_port);
    Record(UdpDatagramEntry::Received, d, peerPort);
    const UdpFault::Kind f = FaultFor(d);
    uint8_t status = fault.status;
    // A Status fault skips Take, so the transfer stays as it was; the other kinds take the
    // datagram and disturb just the answer.
    if (f != UdpFault::Status) status = Take(d);
    if (writeDelayMs > 0 && TypeOf(d) == kUdpBlockType) {
      // The chosen fault and status are kept with the datagram, so the fault is counted once, on
      // arrival, not again when the write ends.
      writing = Deferred{d, from, f, status};
      busyUntil = Clock::now() + std::chrono::milliseconds(writeDelayMs);
      return;
    }
    Answer(d, from, f, status);
  }

  // The block being written is done: its answer goes out now.
  void FinishWrite() {
    Deferred w = std::move(*writing);
    writing.reset();
    Answer(w.datagram, w.from, w.fault, w.status);
  }

  void Answer(const std::vector<uint8_t>& d, const sockaddr_in& from, UdpFault::Kind f, uint8_t status) {
    if (f == UdpFault::Silent) return;

    // Six bytes, zero-filled: a datagram shorter than five bytes leaves the rest of the echo at 0.
    std::vector<uint8_t> ack(1 + kEchoLength, 0);
    ack[0] = status;
    std::copy_n(d.begin(), std::min(d.size(), kEchoLength), ack.begin() + 1);
    if (f == UdpFault::Short) ack.resize(std::min(ack.size(), fault.length));
    // The parked acknowledgement is moved out first because this datagram may park its own. Say A
    // was parked and B is answered now: after Duplicate on A the order is A, B; after Reorder on A
    // it is B, A. A Silent fault returned above, so it leaves A parked.
    std::optional<LateAck> due = std::move(late);
    late.reset();
    if (due && due->ahead) SendAck(due->ack, due->to);
    if (f == UdpFault::Reorder) late = LateAck{ack, from, false};
    else SendAck(ack, from);
    if (due && !due->ahead) SendAck(due->ack, due->to);
    if (f == UdpFault::Duplicate) late = LateAck{ack, from, true};
  }

  std::vector<uint8_t> buf = std::vector<uint8_t>(kMaxDatagram);

  // Reads until nothing is left or a block's write makes the device busy.
  void ReadAll() {
    while (!writing) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(socket.Get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0 && errno == EINTR) continue;
      // An acknowledgement that went to a closed port comes back as ECONNREFUSED on
      // the next read; it is reported once and the datagrams behind it are read.
      if (n < 0 && errno == ECONNREFUSED) continue;
      if (n < 0) return;  // EAGAIN: the batch is done
      if (from.sin_family != AF_INET) continue;
      Handle(std::vector<uint8_t>(buf.begin(), buf.begin() + n), from);
    }
  }
};

UdpUpdater::UdpUpdater() : impl_(std::make_unique<Impl>()) {
}

UdpUpdater::~UdpUpdater() { Stop(); }

void UdpUpdater::Wake() const { impl_->wake.Signal(); }

uint16_t UdpUpdater::Start(uint16_t port, const std::string& address) {
  std::lock_guard<std::mutex> control(control_);
  std::lock_guard<std::mutex> lock(mu_);
  // With a socket already open both arguments are ignored and the port in use is returned.
  if (!impl_->socket) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (!IsLoopbackAddress(address) || ::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
      throw std::runtime_error("the network updater binds a loopback address (127.0.0.0/8) only, not \"" + address +
                               "\"");
    UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) Fail("socket");
    if (::bind(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail(("bind " + address).c_str());
    socklen_t len = sizeof a;
    // For port 0 the system picks the port during bind, so it is read back here.
    if (::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) Fail("getsockname");
    impl_->socket = std::move(s);
    impl_->port = ntohs(a.sin_port);
  }
  StartDeviceThread(thread_, lastError_, [this] { Run(); }, [this](const std::string& why) { Failed(why); });
  Wake();
  return impl_->port;
}

void UdpUpdater::Stop() {
  std::lock_guard<std::mutex> control(control_);
  // Stop does not hold mu_ here: Run needs it after poll to see stop, and joining with it held
  // would deadlock.
  JoinDeviceThread(thread_, mu_, impl_->stop, impl_->wake);
  std::lock_guard<std::mutex> lock(mu_);
  CloseAllLocked();
}

void UdpUpdater::Failed(const std::string& why) {
  std::lock_guard<std::mutex> lock(mu_);
  lastError_ = why;
  CloseAllLocked();
}

std::string UdpUpdater::LastError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastError_;
}

// The caller holds mu_. Transfer, transcript and fault settings are left alone, so Image and
// Transcript still answer after Stop.
void UdpUpdater::CloseAllLocked() {
  impl_->stop = false;
  impl_->writing.reset();
  impl_->socket.Reset();
  impl_->port = 0;
  changed_.notify_all();
}

void UdpUpdater::SetConfirmationCode(const std::string& code) {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->code = code;
}

void UdpUpdater::SetWriteDelay(int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->writeDelayMs = std::max(ms, 0);
}

void UdpUpdater::SetFault(const UdpFault& fault) {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->fault = fault;
  // Counting restarts so skip applies from now on, and an acknowledgement parked under the old
  // fault is dropped unsent.
  impl_->faultSeen = 0;
  impl_->late.reset();
}

void UdpUpdater::ClearFault() { SetFault(UdpFault{}); }

std::vector<uint8_t> UdpUpdater::Image() const {
  std::lock_guard<std::mutex> lock(mu_);
  return impl_->image;
}

std::vector<uint8_t> UdpUpdater::InfoItem() const {
  std::lock_guard<std::mutex> lock(mu_);
  return impl_->info;
}

bool UdpUpdater::Completed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return impl_->completed;
}

std::vector<UdpDatagramEntry> UdpUpdater::Transcript() const {
  std::lock_guard<std::mutex> lock(mu_);
  return impl_->transcript;
}

std::vector<UdpDatagramEntry> UdpUpdater::ReceivedDatagrams() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<UdpDatagramEntry> r;
  for (const UdpDatagramEntry& e : impl_->transcript)
    if (e.dir == UdpDatagramEntry::Received) r.push_back(e);
  return r;
}

void UdpUpdater::ClearTranscript() {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->transcript.clear();
  impl_->received = 0;
}

void UdpUpdater::KeepTranscript(bool keep) {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->keepTranscript = keep;
}

size_t UdpUpdater::ReceivedCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return impl_->received;
}

bool UdpUpdater::WaitForDatagrams(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return impl_->received >= count; });
}

void UdpUpdater::Run() {
  Impl& s = *impl_;
  std::unique_lock<std::mutex> lock(mu_);
  while (!s.stop) {
    // While a block is being written, the device sleeps until the write is done
    // and leaves what arrives meanwhile in the socket.
    int timeoutMs = -1;
    if (s.writing) {
      // Rounded up: with 0.4 ms left a truncated 0 would make poll return at once, over and over.
      // The clamp to 0 matters as a negative time-out means waiting forever.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(s.busyUntil - Clock::now()).count();
      timeoutMs = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    // poll skips a negative descriptor. Leaving the socket in during a write would wake the loop
    // at once for as long as a datagram is queued.
    pollfd fds[2] = {{s.wake.Get(), POLLIN, 0}, {s.writing ? -1 : s.socket.Get(), POLLIN, 0}};
    lock.unlock();
    const int ready = ::poll(fds, 2, timeoutMs);
    lock.lock();
    if (s.stop) break;
    if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    if (fds[0].revents & POLLIN) {
      s.wake.Drain();
    }
    if (s.writing && Clock::now() >= s.busyUntil) {
      s.FinishWrite();
      s.ReadAll();
    } else if (!s.writing && (fds[1].revents & (POLLIN | POLLERR))) {
      // POLLERR counts as readable: a pending ECONNREFUSED is cleared by the read, otherwise poll
      // would keep returning for it.
      s.ReadAll();
    }
    changed_.notify_all();
  }
}

}  // namespace sim
