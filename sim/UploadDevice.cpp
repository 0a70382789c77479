/*
 * Simulates the upload side of a frame device: it claims upload requests, rebuilds the image from
 * them and checks steps against the ones before. Claim sorts requests by sub-command, counts the
 * step, lets Fail put an injected fault in its place and otherwise runs the step. The steps move
 * phase_ from Started through Receiving to Ended and keep nextNumber_ and nextOffset_ in line with
 * record_.image. Once ended, AfterRestart acts out a restart timed from endedAt_. Attach hooks
 * this in front of a FrameDevice's handler, and PlainFeed adds raw starts. Claim and its helpers
 * rely on Handle holding mu_.
 */
#include "sim/UploadDevice.h"

#include <cstdio>

namespace sim {
namespace {

constexpr uint8_t kUploadCommand = 1;
constexpr uint8_t kStartSub = 0x65;
constexpr uint8_t kSizeSub = 0x66;
constexpr uint8_t kBlockSub = 0x67;
constexpr uint8_t kEndSub = 0x68;
constexpr uint8_t kNamedSizeSub = 0x03;
constexpr uint8_t kNamedBlockSub = 0x04;
// Also the named end; the initialize command carries the single byte 0x63.
constexpr uint8_t kInitializeSub = 0x63;
constexpr uint8_t kInitializeData = 0x63;

constexpr size_t kBlockHead = 6;
constexpr size_t kNamedBlockBytes = 512;
constexpr uint8_t kRawPairStart[] = {0xCE, 0xEC};
constexpr uint8_t kRawFrameHead[] = {0x00, 0x00, 0xF0};
constexpr uint8_t kRawFrameMiddle[] = {0x03, 0xFD, 0xCC};
constexpr size_t kRawFrameSize = 12;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24); }

Reply Accepted() { return Reply{0, {0x00}, false, false}; }

std::string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The name field of the filing family's steps: length byte, then the name.
std::optional<std::string> NameAt(const std::vector<uint8_t>& d) {
  if (d.empty() || d.size() < size_t{1} + d[0]) return std::nullopt;
  return std::string(d.begin() + 1, d.begin() + 1 + d[0]);
}

// The length is tested first, as the other tests read up to p[11]. Bytes 3 and 4 must add up to 0
// modulo 256, such as 0x01 and 0xFF; bytes 8 to 10 are not looked at.
bool IsRawFrameStart(const uint8_t* p, size_t n) {
  if (n != kRawFrameSize) return false;
  if (!std::equal(std::begin(kRawFrameHead), std::end(kRawFrameHead), p)) return false;
  // The address and its complement.
  if (static_cast<uint8_t>(p[3] + p[4]) != 0) return false;
  return std::equal(std::begin(kRawFrameMiddle), std::end(kRawFrameMiddle), p + 5) && p[11] == 0x00;
}

}  // namespace

void UploadDevice::AddFault(const UploadFault& fault) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.push_back(fault);
}

void UploadDevice::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

UploadRecord UploadDevice::Current() const {
  std::lock_guard<std::mutex> lock(mu_);
  return record_;
}

size_t UploadDevice::Requests(UploadStepKind step) const {
  std::lock_guard<std::mutex> lock(mu_);
  return counts_[static_cast<size_t>(step)];
}

void UploadDevice::OnImage(std::function<void(const UploadRecord&)> callback) {
  std::lock_guard<std::mutex> lock(mu_);
  onImage_ = std::move(callback);
}

void UploadDevice::SetBlockWriteMs(int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  blockWriteMs_ = ms;
}

Reply UploadDevice::Written(Reply reply) const {
  // A refused block was not written, so it is answered without the write time.
  if (reply.status == 0) reply.delayMs = blockWriteMs_;
  return reply;
}

void UploadDevice::SilenceFirstUploadFrom(int number) {
  std::lock_guard<std::mutex> lock(mu_);
  firstUploadSilentFrom_ = number;
}

void UploadDevice::Count(UploadStepKind step) { ++counts_[static_cast<size_t>(step)]; }

// Returns the answer that replaces the step, or nullopt to let it run. Claim asks before the step
// changes anything, so a block lost to a fault can be sent again and still has the expected
// number.
std::optional<Reply> UploadDevice::Fail(UploadStepKind step, int blockNumber) {
  // Until the second upload starts, the device is gone from that block on.
  if (firstUploadSilentFrom_ && counts_[static_cast<size_t>(UploadStepKind::Start)] <= 1 &&
      step == UploadStepKind::Block && blockNumber >= *firstUploadSilentFrom_) {
    // With firstUploadSilentFrom_ at 5, blocks 0 to 4 pass and 5 onwards meet silence until a
    // second start is counted.
    Reply r;
    r.noAnswer = true;
    return r;
  }
  for (UploadFault& f : faults_) {
    // The first matching fault in the order added is used. times counts down to 0, where the fault
    // is spent; a negative value never runs out.
    if (f.step != step || f.times == 0) continue;
    if (step == UploadStepKind::Block && f.blockNumber >= 0 && f.blockNumber != blockNumber) continue;
    if (f.times > 0) --f.times;
    Reply r;
    if (f.silent) {
      r.noAnswer = true;
    } else {
      r.status = f.status;
      r.data = {0x00};
    }
    return r;
  }
  return std::nullopt;
}

// The phase and the expected number stay as they are, so after a refused block the upload can go
// on with the right one.
Reply UploadDevice::Refuse(const std::string& problem) {
  record_.problems.push_back(problem);
  Reply r;
  r.status = 3;
  r.data = {0x00};
  return r;
}

void UploadDevice::Begin(UploadRecord::Start start, std::vector<uint8_t> data) {
  record_ = UploadRecord{};
  record_.start = start;
  record_.startData = std::move(data);
  phase_ = Phase::Started;
  nextNumber_ = 0;
  nextOffset_ = 0;
}

// A size step opens the image; one repeated before any block keeps the start.
void UploadDevice::BeginReceiving(const Request& req) {
  // After the first stored block, or once an upload has ended, a size step counts as a new upload
  // without a start and gets a fresh record.
  const bool keepStart = phase_ == Phase::Started || (phase_ == Phase::Receiving && record_.image.empty());
  if (!keepStart) Begin(UploadRecord::Start::None, {});
  record_.frameKind = req.kind;
  record_.image.clear();
  record_.ended = false;
  nextNumber_ = 0;
  nextOffset_ = 0;
  phase_ = Phase::Receiving;
}

Reply UploadDevice::TakeSize(const Request& req) {
  BeginReceiving(req);
  record_.named = false;
  record_.name.clear();
  record_.announcedLength = Le32(req.data.data());
  return Accepted();
}

// Name length n, name, 00, 01, image length (32 bits), block count (16 bits).
std::optional<Reply> UploadDevice::TakeNamedSize(const Request& req) {
  const std::vector<uint8_t>& d = req.data;
  const std::optional<std::string> name = NameAt(d);
  // The fixed parts are 1 + 2 + 4 + 2 = 9 bytes: a 4-byte name makes 13, with the image length at
  // index 7 and the block count at 11. nullopt leaves other requests with this sub-command to the
  // handlers behind.
  if (!name || d.size() != name->size() + 9) return std::nullopt;
  const size_t at = 1 + name->size();
  if (d[at] != 0x00 || d[at + 1] != 0x01) return Refuse("named size: 00 01 missing behind the name");
  BeginReceiving(req);
  record_.named = true;
  record_.name = *name;
  record_.announcedLength = Le32(&d[at + 2]);
  // Rounded up: 1300 bytes give (1300 + 511) / 512 = 3 blocks.
  const uint32_t blocks = (record_.announcedLength + kNamedBlockBytes - 1) / kNamedBlockBytes;
  if (Le16(&d[at + 6]) != blocks) return Refuse(Format("named size: %u blocks announced, %u expected", Le16(&d[at + 6]), blocks));
  return Accepted();
}

Reply UploadDevice::TakeBlock(const Request& req) {
  const std::vector<uint8_t>& d = req.data;
  if (d.size() < kBlockHead) return Refuse("block shorter than its head");
  const unsigned number = Le16(&d[0]), offset = Le16(&d[2]), length = Le16(&d[4]);
  if (length != d.size() - kBlockHead)
    return Refuse(Format("block %u: length %u, %u bytes came", number, length, static_cast<unsigned>(d.size() - kBlockHead)));
  if (number != nextNumber_) return Refuse(Format("block %u: block %u expected", number, nextNumber_));
  // Just the low 16 bits travel: at 65792 bytes the block must say 0x0100.
  if (offset != (nextOffset_ & 0xFFFF)) return Refuse(Format("block %u: offset 0x%04X, 0x%04X expected", number, offset, nextOffset_ & 0xFFFF));
  if (nextOffset_ + length > record_.announcedLength) return Refuse(Format("block %u: beyond the %u bytes announced", number, record_.announcedLength));
  record_.image.insert(record_.image.end(), d.begin() + kBlockHead, d.end());
  nextOffset_ += length;
  ++nextNumber_;
  return Accepted();
}

// Name length n, name, block number from 1 (16 bits), the bytes.
Reply UploadDevice::TakeNamedBlock(const Request& req) {
  const std::vector<uint8_t>& d = req.data;
  const std::optional<std::string> name = NameAt(d);
  if (!name || d.size() < name->size() + 3) return Refuse("named block shorter than its head");
  if (*name != record_.name) return Refuse("named block: another name than the size step's");
  const size_t at = 1 + name->size();
  const unsigned number = Le16(&d[at]);
  const size_t length = d.size() - at - 2;
  // Named blocks count from 1 while nextNumber_ counts from 0, so the first must carry 0 + 1.
  if (number != nextNumber_ + 1) return Refuse(Format("named block %u: block %u expected", number, nextNumber_ + 1));
  // With 1300 bytes announced the blocks must be 512, 512 and 276 bytes long.
  if (length > kNamedBlockBytes || nextOffset_ + length > record_.announcedLength)
    return Refuse(Format("named block %u: %u bytes do not fit", number, static_cast<unsigned>(length)));
  // Only the last block may be short.
  if (length < kNamedBlockBytes && nextOffset_ + length != record_.announcedLength)
    return Refuse(Format("named block %u: short block of %u bytes before the end", number, static_cast<unsigned>(length)));
  record_.image.insert(record_.image.end(), d.begin() + static_cast<std::ptrdiff_t>(at + 2), d.end());
  nextOffset_ += static_cast<uint32_t>(length);
  ++nextNumber_;
  return Accepted();
}

Reply UploadDevice::TakeEnd(const Request& req, bool* imageDone) {
  if (phase_ != Phase::Receiving) return Refuse("end step without an upload");
  const std::vector<uint8_t>& d = req.data;
  if (record_.named) {
    if (NameAt(d) != record_.name || d.size() != record_.name.size() + 1) return Refuse("named end: another name");
  } else if (req.kind == FrameKind::Wide ? !d.empty() : d != std::vector<uint8_t>{0x00}) {
    // A wide frame ends with no data, a narrow one with a single 00 byte.
    return Refuse("end step with unexpected data");
  }
  if (record_.image.size() != record_.announcedLength)
    return Refuse(Format("end after %u of %u bytes", static_cast<unsigned>(record_.image.size()), record_.announcedLength));
  record_.ended = true;
  phase_ = Phase::Ended;
  endedAt_ = std::chrono::steady_clock::now();
  *imageDone = true;
  return Accepted();
}

// Returns nullopt for a request that is not an upload step, so Attach passes it on. A step is
// counted before Fail is asked: Requests sees faulted ones too, and Fail finds the current start
// already counted.
std::optional<Reply> UploadDevice::Claim(const Request& req, bool* imageDone) {
  const std::vector<uint8_t>& d = req.data;
  switch (req.sub) {
    case kStartSub:
      Count(UploadStepKind::Start);
      if (std::optional<Reply> f = Fail(UploadStepKind::Start, -1)) return f;
      Begin(UploadRecord::Start::Frame, d);
      return Accepted();
    case kSizeSub:
      if (d.size() != 4) return std::nullopt;
      Count(UploadStepKind::Size);
      if (std::optional<Reply> f = Fail(UploadStepKind::Size, -1)) return f;
      return TakeSize(req);
    case kNamedSizeSub:
      if (!NameAt(d)) return std::nullopt;
      Count(UploadStepKind::Size);
      if (std::optional<Reply> f = Fail(UploadStepKind::Size, -1)) return f;
      return TakeNamedSize(req);
    case kBlockSub:
      // Other commands use this sub-command too; it is a block only during an upload.
      if (phase_ != Phase::Receiving || record_.named) return std::nullopt;
      Count(UploadStepKind::Block);
      // A block too short to hold a number passes -1, which matches just faults set for any block.
      if (std::optional<Reply> f = Fail(UploadStepKind::Block, d.size() >= 2 ? Le16(d.data()) : -1)) return f;
      return Written(TakeBlock(req));
    case kNamedBlockSub: {
      if (phase_ != Phase::Receiving || !record_.named) return std::nullopt;
      Count(UploadStepKind::Block);
      const std::optional<std::string> name = NameAt(d);
      // Less 1 so that faults number blocks from 0 in both families: the first named block, 1, is
      // looked up as 0.
      const int number = name && d.size() >= name->size() + 3 ? Le16(&d[1 + name->size()]) - 1 : -1;
      if (std::optional<Reply> f = Fail(UploadStepKind::Block, number)) return f;
      return Written(TakeNamedBlock(req));
    }
    case kEndSub:
      Count(UploadStepKind::End);
      if (std::optional<Reply> f = Fail(UploadStepKind::End, -1)) return f;
      return TakeEnd(req, imageDone);
    case kInitializeSub:
      // The single byte 0x63 cannot be a named end: read as a length it would call for 99 more
      // bytes.
      if (d == std::vector<uint8_t>{kInitializeData}) {
        Count(UploadStepKind::Initialize);
        if (std::optional<Reply> f = Fail(UploadStepKind::Initialize, -1)) return f;
        return Accepted();
      }
      if (!record_.named || phase_ != Phase::Receiving) return std::nullopt;
      Count(UploadStepKind::End);
      if (std::optional<Reply> f = Fail(UploadStepKind::End, -1)) return f;
      return TakeEnd(req, imageDone);
    default: return std::nullopt;
  }
}

std::optional<Reply> UploadDevice::Handle(const Request& req) {
  if (req.command != kUploadCommand) return std::nullopt;
  bool imageDone = false;
  std::optional<Reply> answer;
  std::function<void(const UploadRecord&)> notify;
  UploadRecord done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    answer = Claim(req, &imageDone);
    if (imageDone && onImage_) {
      // Copies are made under the lock and the callback runs after its release, so it may call
      // Current() or Requests() without deadlock.
      notify = onImage_;
      done = record_;
    }
  }
  if (notify) notify(done);
  return answer;
}

void UploadDevice::TakePlainBytes(const uint8_t* p, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  if (phase_ == Phase::Receiving) return;  // image data may look like anything
  // The tool writes a raw start in one piece onto an idle line.
  if (n >= sizeof kRawPairStart && std::equal(std::begin(kRawPairStart), std::end(kRawPairStart), p)) {
    Count(UploadStepKind::Start);
    // The pair's own two bytes are left out of the start data; the raw frame below is kept whole.
    Begin(UploadRecord::Start::RawPair, std::vector<uint8_t>(p + sizeof kRawPairStart, p + n));
  } else if (IsRawFrameStart(p, n)) {
    Count(UploadStepKind::Start);
    Begin(UploadRecord::Start::RawFrame, std::vector<uint8_t>(p, p + n));
  }
}

std::vector<FrameDevice> UploadDevice::Bus(uint32_t count, std::vector<std::shared_ptr<UploadDevice>>* uploads) {
  std::vector<FrameDevice> devices;
  for (uint32_t id = 1; id <= count; ++id) {
    FrameDevice d;
    d.address = id;
    d.identityAnswers = true;
    uploads->push_back(std::make_shared<UploadDevice>());
    // The handler shares ownership of the upload device, so the copy pushed into devices and the
    // pointer in uploads refer to the same one.
    Attach(d, uploads->back());
    devices.push_back(d);
  }
  return devices;
}

void UploadDevice::RestartAfterImage(Restart restart) {
  std::lock_guard<std::mutex> lock(mu_);
  if (restart.next) {
    // AfterRestart calls this device with mu_ held, so a handler leading back to this object would
    // lock mu_ twice.
    restart.next->handler = nullptr;
    restart.next->identityAnswers = true;
  }
  restart_ = std::move(restart);
}

// For an image that came by another route: it goes straight to Ended and starts the restart clock.
// The OnImage callback is not called.
void UploadDevice::ImageArrived(std::vector<uint8_t> image) {
  std::lock_guard<std::mutex> lock(mu_);
  record_ = UploadRecord{};
  record_.announcedLength = static_cast<uint32_t>(image.size());
  record_.image = std::move(image);
  record_.ended = true;
  phase_ = Phase::Ended;
  endedAt_ = std::chrono::steady_clock::now();
}

std::optional<Reply> UploadDevice::AfterRestart(const Request& req) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!restart_ || phase_ != Phase::Ended) return std::nullopt;
  using std::chrono::milliseconds;
  const auto now = std::chrono::steady_clock::now();
  // With 200 ms before the restart and 1000 ms of silence, requests pass through until 200 ms
  // after the end, get no answer until 1200 ms, and then reach next, or the usual handler when
  // there is none. A negative silentMs keeps the silence up until a new upload changes the phase.
  const auto goesDown = endedAt_ + milliseconds(restart_->answersBeforeRestartMs);
  if (now < goesDown) return std::nullopt;  // the old firmware, still running
  const bool silent = restart_->silentMs < 0 || now < goesDown + milliseconds(restart_->silentMs);
  if (silent) {
    Reply none;
    none.noAnswer = true;
    none.dropConnection = restart_->dropsConnection;
    return none;
  }
  if (restart_->next) return restart_->next->Answer(req);
  return std::nullopt;
}

void UploadDevice::Attach(FrameDevice& frame, const std::shared_ptr<UploadDevice>& device) {
  // The handler in place so far is copied and asked last, after the upload steps and the restart,
  // so its behaviour stays for other requests.
  auto rest = frame.handler;
  frame.handler = [device, rest](const Request& req) -> std::optional<Reply> {
    if (std::optional<Reply> answer = device->Handle(req)) return answer;
    if (std::optional<Reply> restarted = device->AfterRestart(req)) return restarted;
    return rest ? rest(req) : std::nullopt;
  };
}

std::function<std::vector<uint8_t>(const uint8_t*, size_t)> UploadDevice::PlainFeed(
    const std::shared_ptr<UploadDevice>& device, const std::shared_ptr<TextDevice>& text) {
  return [device, text](const uint8_t* p, size_t n) {
    device->TakePlainBytes(p, n);
    return text ? text->Feed(p, n) : std::vector<uint8_t>{};
  };
}

}  // namespace sim
