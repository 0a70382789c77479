/*
 * Runs the unit as a single poll loop on one thread. Run reads the client's bytes, Ingest cuts
 * them into messages, Handle records each request and works out the normal reply, and Answer sends
 * that reply or applies the fault in force. Send queues bytes, which Flush writes as the socket
 * takes them, and delayed replies wait in a timer map that also sets the poll timeout. The state
 * is guarded by mu_, which Run gives up only while it polls, so the public methods see it between
 * rounds. Start and Stop take control_ before mu_.
 */
#include "sim/NcuUnit.h"
#include "sim/DeviceThread.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>

#include "sim/FdTransports.h"

namespace sim {

using Clock = std::chrono::steady_clock;

namespace {

constexpr uint8_t kMark[4] = {0x02, 0x19, 0x91, 0x07};
// Mark (4), data length (4), sequence (1), code (2) and status (1).
constexpr size_t kHeader = 12;
// The unit's own receive limit; a client announcing more is cut off.
constexpr uint32_t kMaxMessageData = 1u << 20;
// A chunked write may not grow the kept block beyond this.
constexpr uint32_t kMaxWrittenBlock = 16u << 20;
constexpr size_t kReadChunk = 65536;

constexpr uint8_t kPhaseStart = 1;
constexpr uint8_t kPhaseChunk = 2;
constexpr uint8_t kPhaseEnd = 3;

// Each byte is widened before the shift; a top byte of 0x80 or more would otherwise be shifted
// into the sign bit of an int.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Message {
  uint8_t sequence = 0;
  uint16_t code = 0;
  uint8_t status = 0;
  std::vector<uint8_t> data;
  std::optional<uint32_t> lengthField;  // set: announce this length instead of data.size()
};

std::vector<uint8_t> Encode(const Message& m) {
  // A set lengthField changes only the header. The data is still appended as it is, so the two can
  // disagree on purpose.
  const uint32_t n = m.lengthField ? *m.lengthField : static_cast<uint32_t>(m.data.size());
  std::vector<uint8_t> out(kMark, kMark + 4);
  out.insert(out.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                         static_cast<uint8_t>(n >> 24), m.sequence, static_cast<uint8_t>(m.code >> 8),
                         static_cast<uint8_t>(m.code), m.status});
  out.insert(out.end(), m.data.begin(), m.data.end());
  return out;
}

std::vector<uint8_t> ErrorNumber(uint16_t number) {
  return {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)};
}

// The relay block as the unit reads it: device id, 00, wait value (LSB first),
// sub-command, and for a full block the data length (LSB first) and the data.
struct RelayedCommand {
  uint8_t deviceId = 0;
  uint16_t waitValue = 0;
  uint8_t sub = 0;
  std::vector<uint8_t> data;
};

// Returns nullopt for a block of the wrong size, which Handle turns into a rejected status. A
// query must be exactly 5 bytes. A full block with 03 00 at [5] needs at least 7 + 3 = 10 bytes.
// Byte [1] is not checked.
std::optional<RelayedCommand> ReadRelay(const std::vector<uint8_t>& d, bool query) {
  if (query) {
    if (d.size() != 5) return std::nullopt;
    return RelayedCommand{d[0], Le16(&d[2]), d[4], {}};
  }
  if (d.size() < 7) return std::nullopt;
  const size_t m = Le16(&d[5]);
  // The tool may send bytes behind the m data bytes (its start step with an
  // information item carries one); a relay passes on the m bytes and ignores them.
  if (d.size() < 7 + m) return std::nullopt;
  return RelayedCommand{d[0], Le16(&d[2]), d[4],
                        std::vector<uint8_t>(d.begin() + 7, d.begin() + 7 + static_cast<std::ptrdiff_t>(m))};
}

}  // namespace

// The methods take no lock themselves, so the caller must hold mu_. The client, its buffers, the
// login and the generation belong to one session; the written block, transcript, fault and access
// code outlive it.
struct NcuUnit::Impl {
  struct Timer {
    uint64_t generation = 0;
    Message message;
  };

  WakeFd wake;
  UniqueFd listener;
  uint16_t port = 0;
  UniqueFd client;
  uint64_t generation = 0;  // changes when a client goes, so its timers lapse
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  // Bytes of out the socket has already taken. While it is below out.size(), Run also polls for
  // POLLOUT.
  size_t outPos = 0;
  bool loggedIn = false;
  std::string accessCode = kNcuDefaultAccessCode;
  // Keyed by due time; entries with equal times keep the order in which they were added.
  std::multimap<Clock::time_point, Timer> timers;
  NcuFault fault;
  std::vector<NcuMessageEntry> transcript;
  size_t received = 0;
  std::vector<uint8_t> block;
  bool ended = false;
  bool stop = false;
  // Taken when the unit is constructed, so transcript times run on across Stop and Start.
  const Clock::time_point start = Clock::now();

  uint64_t Ms() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  }

  // Also called with no client, to begin a session with empty buffers and no login. Raising the
  // generation is what cancels the old session's delayed replies, since their timers stay in the
  // map until due.
  void CloseClient() {
    client.Reset();
    in.clear();
    out.clear();
    outPos = 0;
    loggedIn = false;
    ++generation;
  }

  void Flush() {
    while (client && outPos < out.size()) {
      // Without MSG_NOSIGNAL, writing to a client that has closed would raise SIGPIPE and by
      // default end the whole process.
      const ssize_t n = ::send(client.Get(), out.data() + outPos, out.size() - outPos, MSG_NOSIGNAL);
      if (n > 0) {
        outPos += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // The socket is full: the rest stays queued from outPos on, and Run calls again once poll
      // reports it writable.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      CloseClient();  // the client is gone
      return;
    }
    out.clear();
    outPos = 0;
  }

  // An entry goes into the transcript when its message is queued, not when the socket has taken
  // it. With no client, nothing is queued or recorded.
  void Send(const std::vector<Message>& messages) {
    if (!client) return;
    for (const Message& m : messages) {
      NcuMessageEntry e;
      e.dir = NcuMessageEntry::Sent;
      e.sequence = m.sequence;
      e.code = m.code;
      e.status = m.status;
      e.lengthField = m.lengthField ? *m.lengthField : static_cast<uint32_t>(m.data.size());
      e.data = m.data;
      e.msSinceStart = Ms();
      transcript.push_back(std::move(e));
      const std::vector<uint8_t> bytes = Encode(m);
      out.insert(out.end(), bytes.begin(), bytes.end());  // all in one write where the socket takes it
    }
    Flush();
  }

  void Schedule(int delayMs, Message m) {
    timers.emplace(Clock::now() + std::chrono::milliseconds(delayMs), Timer{generation, std::move(m)});
  }

  void FireTimers() {
    const Clock::time_point now = Clock::now();
    while (!timers.empty() && timers.begin()->first <= now) {
      Timer t = std::move(timers.begin()->second);
      timers.erase(timers.begin());
      // A reply meant for an earlier client is dropped here instead of reaching the next one.
      if (t.generation == generation) Send({t.message});
    }
  }

  int PollTimeoutMs() const {
    if (timers.empty()) return -1;
    // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and the loop would
    // spin until the timer was due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(timers.begin()->first - Clock::now()).count();
    return wait <= 0 ? 0 : static_cast<int>(wait);
  }

  Message Login(const Message& req) {
    Message reply{req.sequence, req.code, 0, {}, {}};
    const auto zero = std::find(req.data.begin(), req.data.end(), uint8_t{0});
    // The zero byte must be the last one; a code without it, or with bytes behind it, is refused.
    const bool terminated = zero != req.data.end() && zero + 1 == req.data.end();
    // Assigned on each attempt, so a refused login also ends an earlier successful one on the same
    // connection.
    loggedIn = terminated && std::string(req.data.begin(), zero) == accessCode;
    if (!loggedIn) {
      reply.status = 1;
      reply.data = ErrorNumber(kNcuErrorLoginRefused);
    }
    return reply;
  }

  Message Relay(const Message& req, const RelayedCommand& cmd, const Request& inner,
                std::vector<FrameDevice>& devices) {
    Message reply{req.sequence, req.code, 0, {}, {}};
    // Only the low byte is compared and the first match wins, so of two devices at 0x0105 and
    // 0x0205 the one added first answers id 5.
    const auto device = std::find_if(devices.begin(), devices.end(),
                                     [&](const FrameDevice& d) { return (d.address & 0xFF) == cmd.deviceId; });
    if (device == devices.end()) {
      reply.status = 1;
      reply.data = ErrorNumber(kNcuErrorNoSuchDevice);
      return reply;
    }
    Request addressed = inner;
    // The device, and any handler it has, sees its own full address, while the transcript keeps
    // the one-byte id from the relay block.
    addressed.address = device->address;
    const Reply answer = device->Answer(addressed);
    if (answer.noAnswer) {  // the device stayed silent: the unit reports it as absent
      reply.status = 1;
      reply.data = ErrorNumber(kNcuErrorNoSuchDevice);
      return reply;
    }
    // Bit 7 is dropped before the test below, so a device status of 0x80 counts as success. On
    // success the answer 00 27 01 is passed on as 27 01; on failure the data stays whole.
    reply.status = answer.status & 0x7F;
    // The unit passes on the device's answer without its leading status byte.
    reply.data = answer.data;
    if (reply.status == 0 && !reply.data.empty()) reply.data.erase(reply.data.begin());
    return reply;
  }

  // The first data byte selects the phase. A chunk carries a 32-bit offset, LSB first, and then
  // its bytes. Chunks are placed by offset, so one sent again, even in smaller pieces, overwrites
  // the same range.
  Message Write(const Message& req) {
    Message reply{req.sequence, req.code, 0, {}, {}};
    const std::vector<uint8_t>& d = req.data;
    if (d.empty()) {
      reply.status = kNcuStatusRejected;
    } else if (d[0] == kPhaseStart && d.size() == 1) {
      block.clear();
      ended = false;
    } else if (d[0] == kPhaseChunk && d.size() >= 5) {
      const uint32_t offset = Le32(&d[1]);
      const size_t n = d.size() - 5;
      // The offset is tested first so that the subtraction cannot wrap below zero.
      if (offset > kMaxWrittenBlock || n > kMaxWrittenBlock - offset) {
        reply.status = kNcuStatusRejected;
      } else {
        // The block only grows: with 100 bytes kept, 40 bytes at offset 80 extend it to 120. A gap
        // left before the offset is filled with zeros.
        if (block.size() < offset + n) block.resize(offset + n);
        std::copy(d.begin() + 5, d.end(), block.begin() + offset);
      }
    } else if (d[0] == kPhaseEnd && d.size() == 1) {
      ended = true;
    } else {
      reply.status = kNcuStatusRejected;
    }
    return reply;
  }

  // Records the request and works out the unit's normal reply.
  Message Handle(const Message& req, std::vector<FrameDevice>& devices) {
    NcuMessageEntry e;
    e.dir = NcuMessageEntry::Received;
    e.sequence = req.sequence;
    e.code = req.code;
    e.status = req.status;
    e.lengthField = static_cast<uint32_t>(req.data.size());
    e.data = req.data;
    e.msSinceStart = Ms();
    if (req.code == kNcuLoginCode) {  // the code is a credential: keep no clear copy
      for (uint8_t& b : e.data)
        if (b) b = '*';
    }

    // The reply starts as a success with no data, and the branches below change it where needed.
    Message reply{req.sequence, req.code, 0, {}, {}};
    if (req.code == kNcuLoginCode) {
      reply = Login(req);
    } else if (!loggedIn) {
      reply.status = 1;
      reply.data = ErrorNumber(kNcuErrorNotLoggedIn);
    } else if (req.code == kNcuRelayCommandCode || req.code == kNcuRelayQueryCode) {
      const bool query = req.code == kNcuRelayQueryCode;
      const std::optional<RelayedCommand> cmd = ReadRelay(req.data, query);
      if (!cmd) {
        reply.status = kNcuStatusRejected;
      } else {
        // Full commands are command 1 of the device's NarrowFrame, queries command 0.
        Request inner{FrameKind::Narrow, 1, cmd->deviceId, static_cast<uint8_t>(query ? 0 : 1), cmd->sub, cmd->data};
        e.relayed = inner;
        e.waitValue = cmd->waitValue;
        reply = Relay(req, *cmd, inner, devices);
      }
    } else if (req.code == kNcuChunkedWriteCode) {
      reply = Write(req);
    } else {
      reply.status = kNcuStatusRejected;
    }
    // Stored only now because the relay branch fills in more of the entry, yet still ahead of the
    // reply, which Answer records later.
    transcript.push_back(std::move(e));
    ++received;
    return reply;
  }

  // Sends the reply, or what the fault in force makes of it.
  void Answer(const Message& reply) {
    // The request has already taken effect when a fault is applied, so a chunk answered with
    // silence is in the block all the same. Each reply uses up one skip, the login's included:
    // with skip 1 the login is answered normally and the next message gets the fault.
    NcuFault f;
    if (fault.kind != NcuFault::None) {
      if (fault.skip > 0) {
        --fault.skip;
      } else {
        f = fault;
        if (!fault.persistent) fault = NcuFault{};
      }
    }
    switch (f.kind) {
      case NcuFault::None: Send({reply}); return;
      case NcuFault::Silent: return;
      // Only this reply is held back; replies to later requests can overtake it.
      case NcuFault::Late: Schedule(f.delayMs, reply); return;
      case NcuFault::OtherSequenceFirst: {
        Message other{static_cast<uint8_t>(reply.sequence + 1), reply.code, 0, {0xEE}, {}};
        if (f.delayMs == 0) Send({other});
        else Schedule(f.delayMs, other);
        Schedule(f.delayMs + f.gapMs, reply);
        return;
      }
      // Both go through one Send call, so they are queued together before the first write.
      case NcuFault::HeaderOnlyFirst: Send({Message{reply.sequence, reply.code, 0, {}, {}}, reply}); return;
      case NcuFault::Status: Send({Message{reply.sequence, reply.code, f.status, f.data, {}}}); return;
      case NcuFault::LengthField: Send({Message{reply.sequence, reply.code, 0, f.data, f.length}}); return;
      case NcuFault::DropConnection: CloseClient(); return;
      case NcuFault::Garbage:
        // These bytes bypass Send and so leave no entry in the transcript.
        out.insert(out.end(), f.data.begin(), f.data.end());
        Flush();
        return;
    }
  }

  // Cuts the complete messages out of what arrived and answers each.
  void Ingest(std::vector<FrameDevice>& devices) {
    size_t at = 0;
    // Answer may close the client, which empties the input buffer, so the client is checked before
    // each further message.
    while (client) {
      // Resynchronise on the mark; a real client never sends anything else.
      while (at < in.size() && in.size() - at >= 4 && !std::equal(kMark, kMark + 4, in.begin() + static_cast<std::ptrdiff_t>(at))) ++at;
      // An incomplete header or message stays in the buffer until more bytes arrive.
      if (in.size() - at < kHeader) break;
      const uint32_t n = Le32(&in[at + 4]);
      if (n > kMaxMessageData) {
        CloseClient();
        return;
      }
      if (in.size() - at < kHeader + n) break;
      const uint8_t* p = &in[at];
      // The data is copied out because p points into the input buffer, which CloseClient clears.
      Message req{p[8], static_cast<uint16_t>(p[9] << 8 | p[10]), p[11],
                  std::vector<uint8_t>(p + kHeader, p + kHeader + n), {}};
      at += kHeader + n;
      Answer(Handle(req, devices));
    }
    // With the client gone the buffer is already empty and the old position would lie beyond its
    // end.
    if (client) in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // Reads what is waiting; false when the client closed or failed.
  bool ReadAll() {
    std::vector<uint8_t> buf(kReadChunk);
    for (;;) {
      const ssize_t n = ::recv(client.Get(), buf.data(), buf.size(), 0);
      if (n > 0) {
        in.insert(in.end(), buf.begin(), buf.begin() + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // Reading ends when nothing more is waiting, which relies on a non-blocking socket. A result
      // of 0 means the client closed its side and gives false.
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
};

NcuUnit::NcuUnit() : impl_(std::make_unique<Impl>()) {
}

// The thread uses the members, so it has to be stopped before they are destroyed.
NcuUnit::~NcuUnit() { Stop(); }

void NcuUnit::Wake() const { impl_->wake.Signal(); }

uint16_t NcuUnit::Start(uint16_t port) {
  std::lock_guard<std::mutex> control(control_);
  std::lock_guard<std::mutex> lock(mu_);
  // If the unit is already listening, the port argument is ignored and the port in use is
  // returned.
  if (!impl_->listener) {
    TcpListener l = ListenOnLoopback(port);
    impl_->listener = std::move(l.fd);
    impl_->port = l.port;
  }
  StartDeviceThread(thread_, lastError_, [this] { Run(); }, [this](const std::string& why) { Failed(why); });
  Wake();
  return impl_->port;
}

void NcuUnit::Stop() {
  std::lock_guard<std::mutex> control(control_);
  // mu_ must not be held here: Run needs it to come back from poll and see the stop flag.
  JoinDeviceThread(thread_, mu_, impl_->stop, impl_->wake);
  std::lock_guard<std::mutex> lock(mu_);
  CloseAllLocked();
}

void NcuUnit::Failed(const std::string& why) {
  std::lock_guard<std::mutex> lock(mu_);
  lastError_ = why;
  CloseAllLocked();
}

std::string NcuUnit::LastError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastError_;
}

void NcuUnit::CloseAllLocked() {
  // Reset so that the loop of a later Start does not end at once.
  impl_->stop = false;
  impl_->timers.clear();
  impl_->CloseClient();
  impl_->listener.Reset();
  impl_->port = 0;
  changed_.notify_all();
}

void NcuUnit::SetAccessCode(const std::string& code) {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->accessCode = code;
}

void NcuUnit::AddDevice(const FrameDevice& device) {
  std::lock_guard<std::mutex> lock(mu_);
  devices_.push_back(device);
}

// Replaces the current fault along with what is left of its skip count. Replies already delayed by
// it still go out.
void NcuUnit::SetFault(const NcuFault& fault) {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->fault = fault;
}

void NcuUnit::ClearFault() { SetFault(NcuFault{}); }

std::vector<NcuMessageEntry> NcuUnit::Transcript() const {
  std::lock_guard<std::mutex> lock(mu_);
  return impl_->transcript;
}

std::vector<NcuMessageEntry> NcuUnit::ReceivedMessages() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<NcuMessageEntry> r;
  for (const NcuMessageEntry& e : impl_->transcript)
    if (e.dir == NcuMessageEntry::Received) r.push_back(e);
  return r;
}

void NcuUnit::ClearTranscript() {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->transcript.clear();
  impl_->received = 0;
}

bool NcuUnit::WaitForMessages(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Counts received messages only. Run keeps mu_ for a whole round, so by the time a waiter sees
  // the count, those requests have also been through Answer.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return impl_->received >= count; });
}

// Connected means accepted, not logged in. Waiting for false succeeds at once if no client has
// come yet.
bool NcuUnit::WaitForClient(bool connected, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return static_cast<bool>(impl_->client) == connected; });
}

std::vector<uint8_t> NcuUnit::WrittenBlock() const {
  std::lock_guard<std::mutex> lock(mu_);
  return impl_->block;
}

bool NcuUnit::WriteEnded() const {
  std::lock_guard<std::mutex> lock(mu_);
  return impl_->ended;
}

void NcuUnit::Run() {
  Impl& s = *impl_;
  std::unique_lock<std::mutex> lock(mu_);
  while (!s.stop) {
    std::vector<pollfd> fds{{s.wake.Get(), POLLIN, 0}};
    int listenAt = -1, clientAt = -1;
    // One client at a time: the next waits in the backlog until this one closes.
    if (s.listener && !s.client) {
      fds.push_back({s.listener.Get(), POLLIN, 0});
      listenAt = static_cast<int>(fds.size() - 1);
    }
    if (s.client) {
      fds.push_back({s.client.Get(), static_cast<short>(POLLIN | (s.outPos < s.out.size() ? POLLOUT : 0)), 0});
      clientAt = static_cast<int>(fds.size() - 1);
    }
    const int timeout = s.PollTimeoutMs();

    // The lock is released only for the poll, so other threads can change devices, faults or the
    // access code meanwhile. The flags read afterwards belong to the descriptors listed above.
    lock.unlock();
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    lock.lock();
    if (s.stop) break;
    if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");

    if (fds[0].revents & POLLIN) {
      s.wake.Drain();
    }
    s.FireTimers();

    // A timer's reply may have failed to send and closed the client, so it is checked again.
    if (clientAt >= 0 && s.client) {
      const short ev = fds[static_cast<size_t>(clientAt)].revents;
      if (ev & (POLLIN | POLLHUP | POLLERR)) {
        const bool open = s.ReadAll();
        // Runs even when the client has closed, so complete messages that arrived before the close
        // are still handled.
        s.Ingest(devices_);
        if (!open && s.client) s.CloseClient();
      }
      if (s.client && (ev & POLLOUT)) s.Flush();
    }
    if (listenAt >= 0 && (fds[static_cast<size_t>(listenAt)].revents & POLLIN) && !s.client) {
      UniqueFd c = AcceptClient(s.listener.Get());
      if (c) {
        s.CloseClient();  // a fresh session for the new client
        s.client = std::move(c);
      }
    }
    changed_.notify_all();  // waiters look at the client and the message count
  }
}

}  // namespace sim
