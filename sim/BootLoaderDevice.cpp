/*
 * Simulates a device's boot loader on a pseudo-terminal and a loopback TCP port, with faults and
 * delays a caller can set. One thread runs the poll loop: bytes read go through the channel's
 * parser to Ingest, which records each frame, then to Answer, which picks the normal reply or a
 * fault, and to Deliver, which sends at once or queues for SendDue. The state in Impl is guarded
 * by mu_, which the loop gives up while it polls. Starting and stopping take control_ first and
 * mu_ second; a wake signal makes a sleeping loop rebuild its poll set.
 */
#include "sim/BootLoaderDevice.h"
#include "sim/DeviceThread.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <stdexcept>

#include "sim/FdTransports.h"
#include "sim/RequestParser.h"

namespace sim {

using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kReadChunk = 4096;
constexpr uint8_t kEnterCommand = 0x03;
constexpr uint8_t kBlockCommand = 0x04;
constexpr uint8_t kLengthCommand = 0x05;
constexpr uint8_t kModeCommand = 0x65;
constexpr uint8_t kLongEnterMarker = 0x05;
constexpr size_t kCodeBlockSize = 12;
constexpr uint16_t kCrcDamage = 0x5A5A;

// Reads the lowest byte first, so 34 12 gives 0x1234. Bytes past the end of the data are left out,
// as if they were zero.
uint32_t LittleEndian(const std::vector<uint8_t>& d, size_t at, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes && at + i < d.size(); ++i) v |= static_cast<uint32_t>(d[at + i]) << (8 * i);
  return v;
}

}  // namespace

// The size checks are what lets Answer and Keep index the data unchecked: a block needs its target
// byte and a two-byte block number, a length its target byte and four bytes. Anything shorter
// counts as Other and goes to the other handler.
LoaderCommand ClassifyLoaderRequest(const Request& req) {
  if (req.command == kBootLoaderModeClass && req.sub == kModeCommand) return LoaderCommand::IspMode;
  if (req.command != kBootLoaderClass) return LoaderCommand::Other;
  switch (req.sub) {
    case kEnterCommand: return LoaderCommand::IspEnter;
    case kBlockCommand: return req.data.size() >= 3 ? LoaderCommand::IspBlock : LoaderCommand::Other;
    case kLengthCommand: return req.data.size() >= 5 ? LoaderCommand::IspLength : LoaderCommand::Other;
    default: return LoaderCommand::Other;
  }
}

// The methods here take no lock themselves; the caller must hold mu_.
struct BootLoaderDevice::Impl {
  struct Channel {
    bool isTcp = false;
    UniqueFd fd;         // pty master, or the connected TCP client
    UniqueFd keepSlave;  // the pty stays up while the tool has its end closed
    std::string path;
    RequestParser parser;
    std::vector<uint8_t> out;  // bytes the descriptor has not taken yet
    uint64_t generation = 0;   // changes when a TCP client goes, so its answers lapse
  };
  struct Due {
    Channel* channel = nullptr;
    uint64_t generation = 0;
    std::vector<uint8_t> bytes;
  };
  struct Kept {
    std::vector<uint8_t> bytes;
    // Stays empty until a length command for this target is kept, even when blocks have arrived.
    std::optional<uint32_t> announced;
  };
  struct FaultState {
    LoaderFault fault;
    // Counts the requests that matched the fault, including those its skip lets through.
    size_t seen = 0;
  };

  WakeFd wake;
  Channel pty, tcp;
  UniqueFd listener;
  uint16_t port = 0;
  size_t accepted = 0;
  std::multimap<Clock::time_point, Due> due;  // equal times keep their order
  uint32_t address = 1;
  std::vector<FaultState> faults;
  LoaderDelivery delivery;
  std::function<std::optional<Reply>(const Request&)> otherHandler;
  std::vector<LoaderFrameRecord> frames;
  std::map<uint8_t, Kept> kept;
  std::vector<uint8_t> codeBlock;
  bool stop = false;
  const Clock::time_point start = Clock::now();

  Impl() { tcp.isTcp = true; }

  // Raising the generation makes answers still queued for this client lapse, and the parser reset
  // keeps half a frame from running into the next client's bytes. With no client left, the loop
  // polls the listener again.
  void CloseClient() {
    tcp.fd.Reset();
    tcp.out.clear();
    tcp.parser.Reset();
    ++tcp.generation;
  }

  // The device is gone: the pseudo-terminal's master closes, so the tool's end hangs
  // up, and the TCP client and the listener go as well.
  void Vanish() {
    // Both channels go, whichever one the request came on. The thread keeps running, so a later
    // StartPty or StartTcp opens new descriptors for it.
    CloseClient();
    listener.Reset();
    port = 0;
    pty.fd.Reset();
    pty.keepSlave.Reset();
    pty.path.clear();
    pty.out.clear();
    pty.parser.Reset();
    ++pty.generation;
  }

  // Writes what the descriptor takes now; the rest waits for POLLOUT.
  void Flush(Channel& ch) {
    while (ch.fd && !ch.out.empty()) {
      // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE,
      // which would end the process by default.
      const ssize_t n = ch.isTcp ? ::send(ch.fd.Get(), ch.out.data(), ch.out.size(), MSG_NOSIGNAL)
                                 : ::write(ch.fd.Get(), ch.out.data(), ch.out.size());
      if (n > 0) {
        ch.out.erase(ch.out.begin(), ch.out.begin() + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // On the pseudo-terminal only the waiting bytes are given up; the terminal itself stays
      // open.
      if (ch.isTcp) CloseClient();  // the peer is gone
      else ch.out.clear();
      return;
    }
  }

  // New bytes join the end of the queue even when the descriptor could take them now, so they
  // cannot overtake older ones. Without a descriptor they are dropped.
  void Send(Channel& ch, const std::vector<uint8_t>& bytes) {
    if (!ch.fd) return;
    ch.out.insert(ch.out.end(), bytes.begin(), bytes.end());
    Flush(ch);
  }

  // Sends an answer now or later, whole or in pieces, as the delivery says.
  void Deliver(Channel& ch, const std::vector<uint8_t>& answer) {
    const Clock::time_point now = Clock::now();
    std::vector<std::vector<uint8_t>> pieces;
    size_t at = 0;
    // Cuts the answer by the listed sizes; what is left over becomes one last piece. Ten bytes
    // with sizes 3 and 4 go out as 3, 4 and 3, and with a delay of 50 ms and a gap of 20 ms they
    // leave after 50, 70 and 90 ms.
    for (size_t size : delivery.pieces) {
      if (at >= answer.size()) break;
      const size_t n = std::min(size, answer.size() - at);
      pieces.emplace_back(answer.begin() + static_cast<std::ptrdiff_t>(at), answer.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    }
    if (at < answer.size()) pieces.emplace_back(answer.begin() + static_cast<std::ptrdiff_t>(at), answer.end());
    for (size_t i = 0; i < pieces.size(); ++i) {
      const int delay = delivery.delayMs + static_cast<int>(i) * delivery.pieceGapMs;
      // The current generation is stored with the piece, so SendDue can tell whether the
      // connection it was meant for still exists.
      if (delay <= 0) Send(ch, pieces[i]);
      else due.emplace(now + std::chrono::milliseconds(delay), Due{&ch, ch.generation, std::move(pieces[i])});
    }
  }

  // The fault that applies to this request, if any; every matching fault counts it.
  std::optional<LoaderFault> FaultFor(LoaderCommand command, int target) {
    std::optional<LoaderFault> applies;
    for (FaultState& f : faults) {
      if (f.fault.command && *f.fault.command != command) continue;
      // A negative fault target matches every request. Commands without a target arrive here as
      // -1, so a fault that names a target never matches them.
      if (f.fault.target >= 0 && f.fault.target != target) continue;
      const size_t n = ++f.seen;
      // With skip 2 and count 1 only the third match is hit; with count 0 the third and all later
      // ones are.
      const bool active = n > f.fault.skip && (f.fault.count == 0 || n <= f.fault.skip + f.fault.count);
      // The fault added first wins. The loop still goes on, so that later faults keep their counts
      // right.
      if (active && !applies) applies = f.fault;
    }
    return applies;
  }

  void Keep(const Request& req, LoaderCommand command) {
    switch (command) {
      case LoaderCommand::IspBlock: {
        Kept& k = kept[req.data[0]];
        // The block number gives the position, so blocks may arrive in any order or twice; a gap
        // before a block is filled with 0xFF.
        const size_t at = static_cast<size_t>(LittleEndian(req.data, 1, 2)) * kBootLoaderBlockSize;
        const size_t n = req.data.size() - 3;
        if (k.bytes.size() < at + n) k.bytes.resize(at + n, 0xFF);
        std::copy(req.data.begin() + 3, req.data.end(), k.bytes.begin() + static_cast<std::ptrdiff_t>(at));
        // This also cuts off the tail of a longer earlier transfer. A block without data ends the
        // image exactly at its own start.
        if (n < kBootLoaderBlockSize) k.bytes.resize(at + n);  // the last block ends the transfer
        return;
      }
      case LoaderCommand::IspLength:
        kept[req.data[0]].announced = LittleEndian(req.data, 1, 4);
        return;
      default:
        return;
    }
  }

  // Decides what a request gets back and whether its data are kept. Requests that are not loader
  // commands go to the other handler; without one, or when it returns nothing, the tool sees
  // silence.
  void Answer(Channel& ch, const Request& req) {
    const LoaderCommand command = ClassifyLoaderRequest(req);
    if (command == LoaderCommand::Other) {
      if (!otherHandler) return;
      if (std::optional<Reply> reply = otherHandler(req)) Deliver(ch, EncodeReply(req, *reply));
      return;
    }
    // Reading the first byte is allowed because only blocks and lengths with enough data get these
    // two classes.
    const int target = (command == LoaderCommand::IspBlock || command == LoaderCommand::IspLength) ? req.data[0] : -1;
    // The code block is noted as it came, whatever the answer will be.
    if (command == LoaderCommand::IspEnter && req.data.size() >= 1 + kCodeBlockSize && req.data[0] == kLongEnterMarker)
      codeBlock.assign(req.data.begin() + 1, req.data.begin() + 1 + kCodeBlockSize);
    const std::optional<LoaderFault> fault = FaultFor(command, target);
    if (!fault) {
      Keep(req, command);
      Deliver(ch, EncodeReply(req, Reply{0, {0x00}}));
      return;
    }
    // A refused request leaves nothing behind; any other fault only spoils the answer.
    if (fault->kind != LoaderFault::Status && fault->kind != LoaderFault::Vanish) Keep(req, command);
    // A copy, so that the frame kind of the answer can be changed while the request stays as
    // received.
    Request as = req;
    ReplyFrameFields fields;
    switch (fault->kind) {
      case LoaderFault::Silent:
        return;
      case LoaderFault::Drop:
        // On the pseudo-terminal there is no connection to drop, so this fault looks the same as
        // Silent there.
        if (ch.isTcp) CloseClient();
        return;
      case LoaderFault::Vanish:
        Vanish();
        return;
      case LoaderFault::Status:
        Deliver(ch, EncodeReply(req, Reply{fault->status, {0x00}}));
        return;
      case LoaderFault::WrongCrc:
        fields = ReplyFieldsFor(req, Reply{0, {0x00}});
        fields.crcXor = kCrcDamage;
        Deliver(ch, EncodeReplyFields(fields));
        return;
      case LoaderFault::NarrowAnswer:
      case LoaderFault::WideAnswer:
        as.kind = fault->kind == LoaderFault::NarrowAnswer ? FrameKind::Narrow : FrameKind::Wide;
        Deliver(ch, EncodeReply(as, Reply{0, {0x00}}));
        return;
      case LoaderFault::ExtraBytes: {
        std::vector<uint8_t> answer = EncodeReply(req, Reply{0, {0x00}});
        // The zeros are added after encoding, so they follow the finished frame and are not part
        // of it.
        answer.insert(answer.end(), fault->extra, 0x00);
        Deliver(ch, answer);
        return;
      }
    }
  }

  void Ingest(Channel& ch, const uint8_t* p, size_t n, std::condition_variable& changed) {
    for (ParsedFrame& frame : ch.parser.FeedFrames(p, n)) {
      // Recording comes before the checks below, so damaged frames and those for other addresses
      // are in the record and count for WaitForFrames.
      frames.push_back(LoaderFrameRecord{
          frame.request, frame.bytes, frame.crcOk, ch.isTcp,
          static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count())});
      changed.notify_all();
      // A device ignores a damaged frame and one meant for another device.
      if (!frame.crcOk || frame.request.address != address) continue;
      Answer(ch, frame.request);
      // Frames that came in the same read after this one are thrown away with the connection.
      if (!ch.fd) return;  // the connection was dropped on purpose
    }
  }

  // Reads everything waiting. False when a TCP peer closed or failed.
  bool ReadAll(Channel& ch, std::vector<uint8_t>& into) {
    uint8_t buf[kReadChunk];
    // Reads until the descriptor reports that nothing waits, which relies on it being
    // non-blocking; a blocking one would hold the loop here with mu_ locked.
    while (ch.fd) {
      const ssize_t n = ch.isTcp ? ::recv(ch.fd.Get(), buf, sizeof buf, 0) : ::read(ch.fd.Get(), buf, sizeof buf);
      if (n > 0) {
        into.insert(into.end(), buf, buf + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      // Bytes read before the close are already in the buffer. A terminal is reported as open even
      // after an error, so the loop does not close it.
      return !ch.isTcp;
    }
    return true;
  }

  void SendDue() {
    const Clock::time_point now = Clock::now();
    while (!due.empty() && due.begin()->first <= now) {
      // The entry leaves the queue before it is sent, and a stale one is discarded without
      // sending.
      auto node = due.extract(due.begin());
      Due& d = node.mapped();
      if (d.channel->generation == d.generation) Send(*d.channel, d.bytes);
    }
  }
};

BootLoaderDevice::BootLoaderDevice() : impl_(std::make_unique<Impl>()) {
}

BootLoaderDevice::~BootLoaderDevice() { Stop(); }

void BootLoaderDevice::Wake() const { impl_->wake.Signal(); }

// A second call while the terminal is open returns the same path. The wake is needed because a
// loop already asleep in poll does not know the new descriptor.
std::string BootLoaderDevice::StartPty() {
  std::lock_guard<std::mutex> control(control_);
  std::lock_guard<std::mutex> lock(mu_);
  if (!impl_->pty.fd) {
    PseudoTerminal pty = OpenPseudoTerminal();
    impl_->pty.fd = std::move(pty.master);
    impl_->pty.keepSlave = std::move(pty.slave);
    impl_->pty.path = pty.slavePath;
    impl_->pty.parser.Reset();
  }
  EnsureThreadLocked();
  Wake();
  return impl_->pty.path;
}

// The port argument counts only when nothing is listening yet; otherwise the port already in use
// is returned.
uint16_t BootLoaderDevice::StartTcp(uint16_t port) {
  std::lock_guard<std::mutex> control(control_);
  std::lock_guard<std::mutex> lock(mu_);
  if (!impl_->listener) {
    TcpListener l = ListenOnLoopback(port);
    impl_->listener = std::move(l.fd);
    impl_->port = l.port;
  }
  EnsureThreadLocked();
  Wake();
  return impl_->port;
}

// The thread is joined before mu_ is taken here, because the loop needs mu_ to see the stop flag
// and leave. control_ is held throughout, so no start can slip in between.
void BootLoaderDevice::Stop() {
  std::lock_guard<std::mutex> control(control_);
  JoinDeviceThread(thread_, mu_, impl_->stop, impl_->wake);
  std::lock_guard<std::mutex> lock(mu_);
  CloseAllLocked();
}

// Called with mu_ held, by the two start methods.
void BootLoaderDevice::EnsureThreadLocked() {
  StartDeviceThread(thread_, lastError_, [this] { Run(); }, [this](const std::string& why) { Failed(why); });
}

// Locks mu_ itself, so it must not be called while the loop's own lock is still held.
void BootLoaderDevice::Failed(const std::string& why) {
  std::lock_guard<std::mutex> lock(mu_);
  lastError_ = why;
  CloseAllLocked();
}

std::string BootLoaderDevice::LastError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastError_;
}

// Clears the stop flag too, so the device can be started again. Frames, kept data, faults and the
// connection count survive and can still be read after Stop.
void BootLoaderDevice::CloseAllLocked() {
  impl_->stop = false;
  impl_->due.clear();
  impl_->CloseClient();
  impl_->listener.Reset();
  impl_->port = 0;
  impl_->pty.fd.Reset();
  impl_->pty.keepSlave.Reset();
  impl_->pty.path.clear();
  impl_->pty.out.clear();
  impl_->pty.parser.Reset();
  ++impl_->pty.generation;
  changed_.notify_all();
}

void BootLoaderDevice::SetAddress(uint32_t address) {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->address = address;
}

void BootLoaderDevice::AddFault(const LoaderFault& fault) {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->faults.push_back({fault, 0});
}

void BootLoaderDevice::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->faults.clear();
}

void BootLoaderDevice::SetDelivery(const LoaderDelivery& delivery) {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->delivery = delivery;
}

void BootLoaderDevice::SetOtherRequestHandler(std::function<std::optional<Reply>(const Request&)> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->otherHandler = std::move(handler);
}

std::vector<LoaderFrameRecord> BootLoaderDevice::Frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return impl_->frames;
}

// Empty both for a target never seen and for one that has only had its length announced.
std::vector<uint8_t> BootLoaderDevice::Received(uint8_t target) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = impl_->kept.find(target);
  return it == impl_->kept.end() ? std::vector<uint8_t>{} : it->second.bytes;
}

std::optional<uint32_t> BootLoaderDevice::AnnouncedLength(uint8_t target) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = impl_->kept.find(target);
  return it == impl_->kept.end() ? std::nullopt : it->second.announced;
}

std::vector<uint8_t> BootLoaderDevice::LastCodeBlock() const {
  std::lock_guard<std::mutex> lock(mu_);
  return impl_->codeBlock;
}

// The faults stay in force, but their skip and count start over from the next request.
void BootLoaderDevice::ClearRecords() {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->frames.clear();
  impl_->kept.clear();
  impl_->codeBlock.clear();
  for (auto& f : impl_->faults) f.seen = 0;
}

// Counts all frames since the last ClearRecords, so ones that arrived before the call satisfy it
// at once.
bool BootLoaderDevice::WaitForFrames(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return impl_->frames.size() >= count; });
}

bool BootLoaderDevice::WaitForCommand(LoaderCommand command, size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    // Damaged frames are left out, while frames for another address count, unlike in the answering
    // path.
    return static_cast<size_t>(std::count_if(impl_->frames.begin(), impl_->frames.end(), [&](const LoaderFrameRecord& f) {
             return f.crcOk && ClassifyLoaderRequest(f.request) == command;
           })) >= count;
  });
}

bool BootLoaderDevice::WaitForClient(bool connected, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return static_cast<bool>(impl_->tcp.fd) == connected; });
}

size_t BootLoaderDevice::ConnectionsAccepted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return impl_->accepted;
}

// The thread's loop. It holds mu_ except during poll, so everything it calls in Impl runs locked.
void BootLoaderDevice::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  Impl& s = *impl_;
  std::vector<uint8_t> in;
  while (!s.stop) {
    // Wake-up, pty, listener, client: at most four descriptors.
    pollfd fds[4];
    nfds_t n = 0;
    fds[n++] = {s.wake.Get(), POLLIN, 0};
    // The descriptors come and go, so the set is rebuilt each turn; -1 means not polled this time.
    int ptyAt = -1, listenAt = -1, clientAt = -1;
    if (s.pty.fd) {
      ptyAt = static_cast<int>(n);
      // POLLOUT is asked for only while bytes wait; otherwise a writable descriptor would end
      // every poll at once.
      fds[n++] = {s.pty.fd.Get(), static_cast<short>(POLLIN | (s.pty.out.empty() ? 0 : POLLOUT)), 0};
    }
    // One client is served at a time, so the listener is left out while one is connected.
    if (s.listener && !s.tcp.fd) {
      listenAt = static_cast<int>(n);
      fds[n++] = {s.listener.Get(), POLLIN, 0};
    }
    if (s.tcp.fd) {
      clientAt = static_cast<int>(n);
      fds[n++] = {s.tcp.fd.Get(), static_cast<short>(POLLIN | (s.tcp.out.empty() ? 0 : POLLOUT)), 0};
    }
    int timeout = -1;
    if (!s.due.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s.due.begin()->first - Clock::now());
      // The cast drops fractions, so 1 is added: 4.6 ms left becomes 5, not 4, which would wake
      // the loop too early. An overdue entry gives 0, and a wait over a minute is simply computed
      // again.
      timeout = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 60000));
    }

    // Gives other threads their chance to change settings or read records while the loop sleeps.
    lock.unlock();
    const int ready = ::poll(fds, n, timeout);
    lock.lock();
    if (s.stop) break;
    if (ready < 0 && errno != EINTR) break;

    if (fds[0].revents & POLLIN) {
      // An undrained signal would make the next poll return immediately.
      s.wake.Drain();
    }
    if (ptyAt >= 0 && s.pty.fd && (fds[ptyAt].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR))) {
      in.clear();
      s.ReadAll(s.pty, in);
      if (!in.empty()) s.Ingest(s.pty, in.data(), in.size(), changed_);
      s.Flush(s.pty);
    }
    // The descriptor is tested again because a Vanish fault handled on the pseudo-terminal just
    // above may have closed the client.
    if (clientAt >= 0 && s.tcp.fd && (fds[clientAt].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR))) {
      in.clear();
      const bool open = s.ReadAll(s.tcp, in);
      // Comes before the close, so the last frames of a client that sent and hung up are still
      // recorded.
      if (!in.empty()) s.Ingest(s.tcp, in.data(), in.size(), changed_);
      if (!open) {
        s.CloseClient();
        changed_.notify_all();
      } else {
        s.Flush(s.tcp);
      }
    }
    if (listenAt >= 0 && !s.tcp.fd && (fds[listenAt].revents & POLLIN)) {
      UniqueFd client = AcceptClient(s.listener.Get());
      if (client) {
        s.tcp.fd = std::move(client);
        s.tcp.parser.Reset();
        s.tcp.out.clear();
        ++s.accepted;
        changed_.notify_all();
      }
    }
    // Runs every turn, whether poll ended by timeout or by traffic.
    s.SendDue();
    changed_.notify_all();  // waiters look at frames and the client's state
  }
}

}  // namespace sim
