#include "sim/Simulator.h"
#include "sim/DeviceThread.h"

#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "sim/FdTransports.h"
#include "sim/ReplyPlan.h"
#include "sim/RequestParser.h"

namespace sim {

using Clock = std::chrono::steady_clock;

namespace {

// Nobody may be reading the pseudo-terminal for a long time (the tool has the port
// closed); like a serial line with nobody listening, bytes beyond this are lost.
constexpr size_t kMaxQueuedForPty = 64 * 1024;
constexpr size_t kReadChunk = 4096;

// Bits per character on the line: start bit, 8 data bits, stop bit.
constexpr long long kBitsPerByte = 10;
// Most bytes handed to the pseudo-terminal at once: at most about a millisecond of
// line time, and never near the 64 bytes the tool's serial reader takes per pass.
constexpr size_t kMaxBurst = 16;
// The thread wakes a little after the line has become free. A reply under way goes on
// at the line's rate from where the line stood, so such lateness does not add up over
// the bytes of a reply; a longer stall is not made up for.
constexpr std::chrono::milliseconds kMaxCatchUp{2};

long long BaudOf(speed_t s) {
  switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 115200;
  }
}

}  // namespace

struct Simulator::Impl {
  struct Channel {
    bool isTcp = false;
    UniqueFd fd;  // pty master, or the connected TCP client
    UniqueFd keepSlave;
    std::string path;
    RequestParser parser;
    std::vector<uint8_t> out;  // bytes not yet accepted by the descriptor
    size_t outPos = 0;
    uint64_t generation = 0;  // changes when a TCP client goes, so its timers lapse
    bool blocked = false;     // the descriptor took no more: wait for POLLOUT
    Clock::time_point lineFreeAt{};  // pty: when the simulated line has sent what it was given
    bool lineSending = false;        // pty: bytes are waiting for the line (a reply under way)
    Clock::time_point busyUntil{};   // answering in turn: when the last answer promised is out
    bool Pending() const { return outPos < out.size(); }
  };
  // Bytes due at a later time on a channel: late or split replies, and noise (repeatMs > 0).
  struct Timer {
    Channel* channel = nullptr;
    uint64_t generation = 0;
    std::vector<uint8_t> bytes;
    std::optional<Request> request;
    bool crcOk = true;
    int repeatMs = 0;
  };

  explicit Impl(std::condition_variable& arrived) : requestsArrived(arrived) { tcp.isTcp = true; }

  std::condition_variable& requestsArrived;
  WakeFd wake;
  Channel pty, tcp;
  UniqueFd listener;
  uint16_t port = 0;
  std::multimap<Clock::time_point, Timer> timers;  // equal times keep their order
  Fault fault;
  std::vector<TranscriptEntry> transcript;
  size_t received = 0;
  bool keepTranscript = true;
  bool paceSerialLine = true;
  bool answerInTurn = false;
  std::function<void(const TranscriptEntry&)> onEntry;
  bool stop = false;
  const Clock::time_point start = Clock::now();

  void Record(TranscriptEntry::Dir dir, const std::vector<uint8_t>& bytes, const std::optional<Request>& request, bool crcOk) {
    TranscriptEntry e{dir, bytes, request, crcOk,
                      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count())};
    if (onEntry) onEntry(e);
    if (keepTranscript) transcript.push_back(std::move(e));
    if (dir == TranscriptEntry::Received) {
      ++received;
      requestsArrived.notify_all();
    }
  }

  void CloseClient() {
    tcp.fd.Reset();
    tcp.out.clear();
    tcp.outPos = 0;
    tcp.parser.Reset();
    tcp.blocked = false;
    ++tcp.generation;
  }

  // The device is gone: the pseudo-terminal's master closes, so the tool's end hangs
  // up as when an adapter is pulled; the TCP client and the listener go as well.
  void Vanish() {
    CloseClient();
    listener.Reset();
    port = 0;
    pty.fd.Reset();
    pty.keepSlave.Reset();
    pty.path.clear();
    pty.out.clear();
    pty.outPos = 0;
    pty.blocked = false;
    pty.lineSending = false;
    pty.lineFreeAt = {};
    pty.parser.Reset();
    ++pty.generation;
  }

  // Time one character takes on the serial line at the rate the tool has set on its
  // end of the pseudo-terminal.
  std::chrono::nanoseconds ByteTime() const {
    termios t{};
    const long long baud = tcgetattr(pty.keepSlave.Get(), &t) == 0 ? BaudOf(cfgetospeed(&t)) : 115200;
    return std::chrono::nanoseconds(kBitsPerByte * 1000000000LL / baud);
  }

  // Writes what may go now; the rest waits for POLLOUT or, on the pseudo-terminal, for
  // the line. A real serial line delivers a reply at its baud rate, and the tool's
  // serial reader relies on that: it gives up when more than 64 bytes are waiting. So
  // the pseudo-terminal gets about a millisecond's worth of bytes at a time.
  void Flush(Channel& ch) {
    Compact(ch);
    while (ch.fd && ch.Pending()) {
      size_t left = ch.out.size() - ch.outPos;
      std::chrono::nanoseconds byteTime{0};
      const Clock::time_point now = Clock::now();
      Clock::time_point lineStart = now;
      if (!ch.isTcp && paceSerialLine) {
        if (now < ch.lineFreeAt) {
          ch.lineSending = true;
          return;
        }
        byteTime = ByteTime();
        if (ch.lineSending && now - ch.lineFreeAt < kMaxCatchUp) lineStart = ch.lineFreeAt;
        const size_t due = 1 + static_cast<size_t>((now - lineStart) / byteTime);
        const size_t burst = std::clamp<size_t>(
            std::max(static_cast<size_t>(std::chrono::milliseconds(1) / byteTime), due), 1, kMaxBurst);
        left = std::min(left, burst);
      }
      const ssize_t n = ch.isTcp ? ::send(ch.fd.Get(), ch.out.data() + ch.outPos, left, MSG_NOSIGNAL)
                                 : ::write(ch.fd.Get(), ch.out.data() + ch.outPos, left);
      if (n > 0) {
        ch.outPos += static_cast<size_t>(n);
        ch.blocked = false;
        if (byteTime.count() > 0) ch.lineFreeAt = std::max(ch.lineFreeAt, lineStart) + byteTime * n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ch.blocked = true;
        return;
      }
      if (ch.isTcp) CloseClient();  // the peer is gone
      else ch.out.clear(), ch.outPos = 0, ch.lineSending = false;
      return;
    }
    ch.out.clear();
    ch.outPos = 0;
    ch.lineSending = false;
  }

  // Drops bytes already written once they add up, so a queue that never quite
  // empties does not grow.
  static void Compact(Channel& ch) {
    if (ch.outPos < kReadChunk) return;
    ch.out.erase(ch.out.begin(), ch.out.begin() + static_cast<std::ptrdiff_t>(ch.outPos));
    ch.outPos = 0;
  }

  void Send(Channel& ch, const std::vector<uint8_t>& bytes, const std::optional<Request>& request, bool crcOk) {
    if (!ch.fd) return;
    if (!ch.isTcp && ch.out.size() - ch.outPos + bytes.size() > kMaxQueuedForPty) return;
    Record(TranscriptEntry::Sent, bytes, request, crcOk);
    ch.out.insert(ch.out.end(), bytes.begin(), bytes.end());
    Flush(ch);
  }

  void CancelNoise(const Channel& ch) {
    for (auto it = timers.begin(); it != timers.end();) {
      if (it->second.channel == &ch && it->second.repeatMs > 0) it = timers.erase(it);
      else ++it;
    }
  }

  void Schedule(Clock::time_point at, Timer t) { timers.emplace(at, std::move(t)); }

  void Carry(Channel& ch, const Request& req, const ReplyPlan& plan) {
    const Clock::time_point now = Clock::now();
    switch (plan.action) {
      case ReplyPlan::Silent: return;
      case ReplyPlan::Drop:
        if (ch.isTcp) CloseClient();
        return;
      case ReplyPlan::Vanish:
        Vanish();
        return;
      case ReplyPlan::Noise:
        Schedule(now + std::chrono::milliseconds(plan.noisePeriodMs),
                 Timer{&ch, ch.generation, {0x00}, std::nullopt, true, plan.noisePeriodMs});
        return;
      case ReplyPlan::Send: {
        // In turn, an answer waits for the late one before it.
        int held = 0;
        if (answerInTurn && ch.busyUntil > now)
          held = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(ch.busyUntil - now).count());
        for (size_t i = 0; i < plan.pieces.size(); ++i) {
          const int delay = held + plan.firstDelayMs + static_cast<int>(i) * plan.pieceGapMs;
          if (answerInTurn) ch.busyUntil = std::max(ch.busyUntil, now + std::chrono::milliseconds(delay));
          if (delay == 0) Send(ch, plan.pieces[i], req, plan.crcOk);
          else Schedule(now + std::chrono::milliseconds(delay), Timer{&ch, ch.generation, plan.pieces[i], req, plan.crcOk, 0});
        }
        return;
      }
    }
  }

  void Ingest(Channel& ch, const uint8_t* p, size_t n, const std::deque<FrameDevice>& devices) {
    for (ParsedFrame& frame : ch.parser.FeedFrames(p, n)) {
      Record(TranscriptEntry::Received, frame.bytes, frame.request, frame.crcOk);
      CancelNoise(ch);  // noise runs until the next request
      if (!frame.crcOk) continue;
      // On a bus only the device the request is addressed to answers.
      const auto device = std::find_if(devices.begin(), devices.end(),
                                       [&](const FrameDevice& d) { return d.Addressed(frame.request); });
      if (device == devices.end()) continue;
      Fault f = fault;
      if (fault.skip > 0) {  // answered normally until the fault's turn comes
        --fault.skip;
        f = Fault{};
      } else if (!fault.persistent) {
        fault = Fault{};
      }
      Carry(ch, frame.request, PlanReply(frame.request, device->Answer(frame.request), f));
      if (!ch.fd) return;  // the connection was dropped on purpose
    }
  }

  // A text device reads bytes, not frames.
  void IngestText(Channel& ch, const uint8_t* p, size_t n, TextDevice& device) {
    if (n == 0) return;
    Record(TranscriptEntry::Received, std::vector<uint8_t>(p, p + n), std::nullopt, true);
    const std::vector<uint8_t> reply = device.Feed(p, n);
    if (!reply.empty()) Send(ch, reply, std::nullopt, true);
  }

  // A stream device, like a text device, reads bytes, not frames.
  void IngestStream(Channel& ch, const uint8_t* p, size_t n, const StreamFeed& feed) {
    if (n == 0) return;
    Record(TranscriptEntry::Received, std::vector<uint8_t>(p, p + n), std::nullopt, true);
    const std::vector<uint8_t> reply = feed(p, n);
    if (!reply.empty()) Send(ch, reply, std::nullopt, true);
  }

  // Reads everything waiting. Returns false when a TCP peer closed or failed.
  bool ReadAll(Channel& ch, std::vector<uint8_t>& into) {
    uint8_t buf[kReadChunk];
    while (ch.fd) {
      const ssize_t n = ch.isTcp ? ::recv(ch.fd.Get(), buf, sizeof buf, 0) : ::read(ch.fd.Get(), buf, sizeof buf);
      if (n > 0) {
        into.insert(into.end(), buf, buf + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return !ch.isTcp;  // TCP: 0 is an orderly close, anything else a failure
    }
    return true;
  }

  void FireTimers() {
    const Clock::time_point now = Clock::now();
    while (!timers.empty() && timers.begin()->first <= now) {
      auto node = timers.extract(timers.begin());
      Timer& t = node.mapped();
      if (t.channel->generation != t.generation || !t.channel->fd) continue;
      Send(*t.channel, t.bytes, t.request, t.crcOk);
      if (t.repeatMs > 0) {
        Clock::time_point next = node.key() + std::chrono::milliseconds(t.repeatMs);
        if (next <= now) next = now + std::chrono::milliseconds(t.repeatMs);
        node.key() = next;
        timers.insert(std::move(node));
      }
    }
  }

  // The next time the thread must act without an event: a timer, or the paced line.
  std::optional<Clock::time_point> NextDeadline() const {
    std::optional<Clock::time_point> next;
    if (!timers.empty()) next = timers.begin()->first;
    if (pty.fd && pty.Pending() && !pty.blocked && paceSerialLine && (!next || pty.lineFreeAt < *next))
      next = pty.lineFreeAt;
    return next;
  }
};

Simulator::Simulator() : impl_(std::make_unique<Impl>(requestsArrived_)) {
}

Simulator::~Simulator() { Stop(); }

void Simulator::Wake() const { impl_->wake.Signal(); }

void Simulator::EnsureThreadLocked() {
  StartDeviceThread(thread_, lastError_, [this] { Run(); }, [this](const std::string& why) { Failed(why); });
}

void Simulator::Failed(const std::string& why) {
  std::lock_guard<std::mutex> lock(mu_);
  lastError_ = why;
  CloseAllLocked();
  requestsArrived_.notify_all();
}

std::string Simulator::LastError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastError_;
}

std::string Simulator::StartPty() {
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

uint16_t Simulator::StartTcp(uint16_t port) {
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

void Simulator::Stop() {
  std::lock_guard<std::mutex> control(control_);
  JoinDeviceThread(thread_, mu_, impl_->stop, impl_->wake);
  std::lock_guard<std::mutex> lock(mu_);
  CloseAllLocked();
}

void Simulator::CloseAllLocked() {
  impl_->stop = false;
  impl_->timers.clear();
  impl_->CloseClient();
  impl_->listener.Reset();
  impl_->port = 0;
  impl_->pty.fd.Reset();
  impl_->pty.keepSlave.Reset();
  impl_->pty.path.clear();
  impl_->pty.out.clear();
  impl_->pty.outPos = 0;
  impl_->pty.blocked = false;
  impl_->pty.lineFreeAt = {};
  impl_->pty.parser.Reset();
  ++impl_->pty.generation;
}

void Simulator::AddDevice(const FrameDevice& device) {
  std::lock_guard<std::mutex> lock(mu_);
  devices_.push_back(device);
}

void Simulator::SetDevices(std::vector<FrameDevice> devices) {
  std::lock_guard<std::mutex> lock(mu_);
  devices_.assign(devices.begin(), devices.end());
  if (devices_.empty()) devices_.emplace_back();
}

void Simulator::SetTextDevice(std::optional<TextDevice> device) {
  std::lock_guard<std::mutex> lock(mu_);
  text_ = std::move(device);
}

void Simulator::SetStreamDevice(StreamFeed feed) {
  std::lock_guard<std::mutex> lock(mu_);
  stream_ = std::move(feed);
}

void Simulator::SetPlainBytesFeed(StreamFeed feed) {
  std::lock_guard<std::mutex> lock(mu_);
  plain_ = std::move(feed);
}

void Simulator::SetFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->fault = fault;
}

void Simulator::ClearFault() { SetFault(Fault{}); }

std::vector<TranscriptEntry> Simulator::Transcript() const {
  std::lock_guard<std::mutex> lock(mu_);
  return impl_->transcript;
}

void Simulator::ClearTranscript() {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->transcript.clear();
  impl_->received = 0;
}

bool Simulator::WaitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mu_);
  return requestsArrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return impl_->received >= count; });
}

bool Simulator::WaitUntilIdle(int timeoutMs) const {
  // The thread does not announce a drained line, so look every few milliseconds.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto now = Clock::now();
      bool busy = impl_->pty.Pending() || impl_->tcp.Pending() || impl_->pty.lineFreeAt > now;
      for (const auto& [at, timer] : impl_->timers)
        if (timer.repeatMs == 0) busy = true;
      if (!busy) return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Simulator::SendRaw(const std::vector<uint8_t>& bytes) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    impl_->Send(impl_->pty, bytes, std::nullopt, true);
    impl_->Send(impl_->tcp, bytes, std::nullopt, true);
  }
  Wake();  // so the thread polls for POLLOUT if the bytes did not all go
}

void Simulator::SetTranscriptListener(std::function<void(const TranscriptEntry&)> listener) {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->onEntry = std::move(listener);
}

void Simulator::PaceSerialLine(bool on) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    impl_->paceSerialLine = on;
  }
  Wake();
}

void Simulator::AnswerInTurn(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->answerInTurn = on;
}

void Simulator::KeepTranscript(bool keep) {
  std::lock_guard<std::mutex> lock(mu_);
  impl_->keepTranscript = keep;
}

bool Simulator::TcpClientConnected() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<bool>(impl_->tcp.fd);
}

void Simulator::Run() {
  Impl& s = *impl_;
  std::unique_lock<std::mutex> lock(mu_);
  while (!s.stop) {
    std::vector<pollfd> fds{{s.wake.Get(), POLLIN, 0}};
    int ptyAt = -1, listenAt = -1, clientAt = -1;
    auto add = [&](int fd, short events) {
      fds.push_back({fd, events, 0});
      return static_cast<int>(fds.size() - 1);
    };
    const bool ptyWaitsForRoom = s.pty.Pending() && (s.pty.blocked || !s.paceSerialLine);
    if (s.pty.fd) ptyAt = add(s.pty.fd.Get(), static_cast<short>(POLLIN | (ptyWaitsForRoom ? POLLOUT : 0)));
    // One client at a time: further connections wait in the backlog until it closes.
    if (s.listener && !s.tcp.fd) listenAt = add(s.listener.Get(), POLLIN);
    if (s.tcp.fd) clientAt = add(s.tcp.fd.Get(), static_cast<short>(POLLIN | (s.tcp.Pending() ? POLLOUT : 0)));
    timespec wait{};
    const std::optional<Clock::time_point> deadline = s.NextDeadline();
    if (deadline) {
      const auto ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now()).count());
      wait.tv_sec = static_cast<time_t>(ns / 1000000000LL);
      wait.tv_nsec = static_cast<long>(ns % 1000000000LL);
    }

    lock.unlock();
    const int ready = ::ppoll(fds.data(), fds.size(), deadline ? &wait : nullptr, nullptr);
    lock.lock();
    if (s.stop) break;
    if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");

    if (fds[0].revents & POLLIN) {
      s.wake.Drain();
    }
    s.FireTimers();

    if (ptyAt >= 0 && s.pty.fd) {
      const short ev = fds[static_cast<size_t>(ptyAt)].revents;
      if (ev & POLLIN) {
        std::vector<uint8_t> in;
        s.ReadAll(s.pty, in);
        if (stream_) s.IngestStream(s.pty, in.data(), in.size(), stream_);
        else if (text_) s.IngestText(s.pty, in.data(), in.size(), *text_);
        else {
          if (plain_ && !in.empty()) {
            const std::vector<uint8_t> answer = plain_(in.data(), in.size());
            if (!answer.empty()) s.Send(s.pty, answer, std::nullopt, true);
          }
          s.Ingest(s.pty, in.data(), in.size(), devices_);
        }
      }
      if (ev & POLLOUT) s.pty.blocked = false;
    }
    s.Flush(s.pty);  // the line may have room again
    if (clientAt >= 0 && s.tcp.fd) {
      const short ev = fds[static_cast<size_t>(clientAt)].revents;
      if (ev & (POLLIN | POLLHUP | POLLERR)) {
        std::vector<uint8_t> in;
        const bool open = s.ReadAll(s.tcp, in);
        if (stream_) s.IngestStream(s.tcp, in.data(), in.size(), stream_);
        else if (text_) s.IngestText(s.tcp, in.data(), in.size(), *text_);
        else {
          if (plain_ && !in.empty()) {
            const std::vector<uint8_t> answer = plain_(in.data(), in.size());
            if (!answer.empty()) s.Send(s.tcp, answer, std::nullopt, true);
          }
          s.Ingest(s.tcp, in.data(), in.size(), devices_);
        }
        if (!open) s.CloseClient();
      }
      if (s.tcp.fd && (ev & POLLOUT)) s.Flush(s.tcp);
    }
    if (listenAt >= 0 && (fds[static_cast<size_t>(listenAt)].revents & POLLIN) && !s.tcp.fd) {
      UniqueFd client = AcceptClient(s.listener.Get());
      if (client) {
        s.CloseClient();  // fresh parser, queue and generation for the new peer
        s.tcp.fd = std::move(client);
      }
    }
  }
}

}  // namespace sim
