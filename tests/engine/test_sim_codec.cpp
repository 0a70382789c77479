// The simulated device's side of the protocol: its request codec and parser against
// the byte examples the devices are known to accept, its replies and their faults, and
// round trips over a pseudo-terminal and loopback TCP driven with plain POSIX calls.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "sim/Crc16Arc.h"
#include "sim/FrameCodec.h"
#include "sim/ReplyPlan.h"
#include "sim/RequestParser.h"
#include "sim/Simulator.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Builds a request with packet number 1 and no data unless told otherwise. The address stays 32
// bits wide here even for a Narrow frame, which has room for two address bytes.
sim::Request MakeRequest(sim::FrameKind kind, uint32_t address, uint8_t command, uint8_t sub, Bytes data = {},
                         uint8_t packet = 1) {
  sim::Request r;
  r.kind = kind;
  r.packet = packet;
  r.address = address;
  r.command = command;
  r.sub = sub;
  r.data = std::move(data);
  return r;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// True when the CRC of the first `covered` bytes is stored at `at`, low byte first, so 0xBB3D
// would stand as 3D BB. The frame must reach at least to `at` + 1, since nothing here checks the
// bounds.
bool CrcLowFirstMatches(const Bytes& frame, size_t covered, size_t at) {
  const uint16_t crc = sim::Crc16Arc(frame.data(), covered);
  return frame[at] == (crc & 0xFF) && frame[at + 1] == (crc >> 8);
}

// Whether a reply's CRC is right where its frame kind puts it.
bool ReplyCrcOk(sim::FrameKind kind, const Bytes& f) {
  // A Narrow reply ends in its CRC, which therefore also covers the end byte 03. A Wide reply has
  // the end byte after its CRC, so the CRC starts three bytes from the end and leaves 03
  // uncovered. A reply shorter than that would make the unsigned subtraction wrap, so callers pass
  // whole replies.
  return kind == sim::FrameKind::Narrow ? CrcLowFirstMatches(f, f.size() - 2, f.size() - 2)
                                        : CrcLowFirstMatches(f, f.size() - 3, f.size() - 3);
}

TEST(SimCrc, CheckValueOfTheNineDigits) {
  const char* digits = "123456789";
  EXPECT_EQ(sim::Crc16Arc(reinterpret_cast<const uint8_t*>(digits), 9), 0xBB3D);
  // Continuing from a start value gives the same as one pass.
  const uint16_t head = sim::Crc16Arc(reinterpret_cast<const uint8_t*>(digits), 4);
  // The result of the first four digits goes in as the start value for the other five, so a CRC
  // can be built up over separate buffers.
  EXPECT_EQ(sim::Crc16Arc(reinterpret_cast<const uint8_t*>(digits) + 4, 5, head), 0xBB3D);
}

TEST(SimRequests, KnownFramesEncodeAndParseBack) {
  struct Case {
    const char* what;
    sim::Request req;
    Bytes expected;  // the whole frame, or its first bytes when prefixOnly
    bool prefixOnly;
  };
  // The length counts the sub code as well as the data: with no data it is 1, sent as FE 01, where
  // the first byte is the complement of the second. With 300 data bytes it is 301, or 0x012D,
  // which no longer fits one byte and is sent as D3 00 2D 01: check, a zero, then the length low
  // byte first. In both forms the bytes XOR to FF.
  const Case cases[] = {
      {"narrow version request", MakeRequest(sim::FrameKind::Narrow, 1, 0, 0x65),
       {0x24, 0x01, 0x01, 0x00, 0x00, 0xFE, 0x01, 0x65, 0x03, 0x71, 0x74}, false},
      {"wide card request", MakeRequest(sim::FrameKind::Wide, 1, 2, 0x04),
       {0x19, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0xFE, 0x01, 0x04, 0x7D, 0xFD, 0x03}, false},
      {"narrow 300 data bytes", MakeRequest(sim::FrameKind::Narrow, 1, 1, 0x67, Bytes(300, 0xA5)),
       {0x24, 0x01, 0x01, 0x00, 0x01, 0xD3, 0x00, 0x2D, 0x01, 0x67}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes frame = sim::EncodeRequest(c.req);
    if (c.prefixOnly) {
      ASSERT_GE(frame.size(), c.expected.size());
      EXPECT_EQ(Bytes(frame.begin(), frame.begin() + static_cast<long>(c.expected.size())), c.expected);
      // The 13 bytes around the data are start, packet, two address bytes, command, four length
      // bytes, sub code, end byte and two CRC bytes. The rest of this long frame is checked by
      // parsing it back below.
      EXPECT_EQ(frame.size(), 13 + c.req.data.size());
    } else {
      EXPECT_EQ(frame, c.expected);
    }
    sim::RequestParser parser;
    const std::vector<sim::Request> parsed = parser.Feed(frame.data(), frame.size());
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0], c.req);
    // Nothing may stay buffered after a complete frame, or the leftovers would be taken as the
    // start of the next one.
    EXPECT_EQ(parser.Pending(), 0u);
  }
}

// The limit is 254 and not 255 because the sub code adds one to the length: 254 + 1 = 255 is sent
// as 00 FF, while 255 + 1 = 256 needs the long form FE 00 00 01.
TEST(SimRequests, ShortFormUpTo254DataBytesLongFormFrom255) {
  for (sim::FrameKind kind : {sim::FrameKind::Narrow, sim::FrameKind::Wide}) {
    const bool narrow = kind == sim::FrameKind::Narrow;
    // Index of the length check byte. Start, packet, address and command come before it, which is
    // 1 + 1 + 2 + 1 = 5 bytes in a Narrow frame and 1 + 1 + 4 + 1 = 7 in a Wide one.
    const size_t checkAt = narrow ? 5 : 7;
    SCOPED_TRACE(narrow ? "narrow" : "wide");

    const sim::Request shortReq = MakeRequest(kind, 1, 1, 0x67, Bytes(254, 0x24));  // data full of start bytes
    const Bytes shortFrame = sim::EncodeRequest(shortReq);
    EXPECT_EQ(shortFrame[checkAt], 0x00);
    EXPECT_EQ(shortFrame[checkAt + 1], 0xFF);
    EXPECT_EQ(shortFrame.size(), (narrow ? 11u : 13u) + 254);

    const sim::Request longReq = MakeRequest(kind, 1, 1, 0x67, Bytes(255, 0x19));
    const Bytes longFrame = sim::EncodeRequest(longReq);
    EXPECT_EQ(Bytes(longFrame.begin() + static_cast<long>(checkAt), longFrame.begin() + static_cast<long>(checkAt) + 4),
              (Bytes{0xFE, 0x00, 0x00, 0x01}));
    EXPECT_EQ(longFrame.size(), (narrow ? 13u : 15u) + 255);

    sim::RequestParser parser;
    // Both frames go in with one call, and their data consists of the two request start bytes, 24
    // and 19. The parser has to go by the announced length, since a search for start bytes would
    // cut the frames apart.
    const Bytes both = Concat({shortFrame, longFrame});
    const std::vector<sim::Request> parsed = parser.Feed(both.data(), both.size());
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0], shortReq);
    EXPECT_EQ(parsed[1], longReq);
  }
}

TEST(SimRequests, ParserResyncsOverNoiseAndSplitInputAndRejectsABadCrc) {
  const sim::Request a = MakeRequest(sim::FrameKind::Narrow, 1, 0, 0x65);
  const sim::Request b = MakeRequest(sim::FrameKind::Wide, 7, 2, 0x24, Bytes(10, 0x03));
  const sim::Request c = MakeRequest(sim::FrameKind::Narrow, 1, 1, 0x63, {0x01});
  Bytes badCrc = sim::EncodeRequest(MakeRequest(sim::FrameKind::Wide, 1, 1, 0x63, {0x01}));
  // Flips a bit in the low CRC byte of a Wide frame. Length and end byte stay right, so the CRC is
  // the one thing wrong with it.
  badCrc[badCrc.size() - 3] ^= 0x10;
  // A noise start byte whose next bytes happen to announce a 301-byte frame must not
  // hold back the real request behind it.
  const Bytes falseStart = {0x24, 0x01, 0x01, 0x00, 0x01, 0xD3, 0x00, 0x2D, 0x01};
  // The noise holds start bytes of its own. The first 19 of the pair before falseStart also reads
  // as a Wide header: the D3 00 2D 01 of falseStart falls just where a Wide frame keeps its
  // length. The parser thus has two false frames of over 300 bytes to give up before it finds the
  // last request.
  const Bytes stream = Concat({{0x00, 0xFF, 0x42, 0x24, 0x19, 0x03}, sim::EncodeRequest(a), {0x91, 0x00},
                               sim::EncodeRequest(b), badCrc, {0x19, 0x19}, falseStart, sim::EncodeRequest(c)});

  // The same stream goes in whole, byte by byte and in sevens, so that frame borders fall at
  // different places within the pieces. The result must not depend on how the input was cut.
  for (size_t piece : {stream.size(), size_t{1}, size_t{7}}) {
    SCOPED_TRACE(testing::Message() << "pieces of " << piece);
    sim::RequestParser parser;
    std::vector<sim::ParsedFrame> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
      auto got = parser.FeedFrames(stream.data() + at, std::min(piece, stream.size() - at));
      frames.insert(frames.end(), got.begin(), got.end());
    }
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].request, a);
    EXPECT_EQ(frames[1].request, b);
    // FeedFrames hands out a frame with a bad CRC too, in its place in the stream and with its raw
    // bytes, and marks it through crcOk. That makes four frames here, not three.
    EXPECT_FALSE(frames[2].crcOk);
    EXPECT_EQ(frames[2].bytes, badCrc);
    EXPECT_EQ(frames[3].request, c);
    for (int i : {0, 1, 3}) EXPECT_TRUE(frames[static_cast<size_t>(i)].crcOk);
  }
}

// Unlike in a request, the length in a reply counts just the data, so two bytes give FD 02. A Wide
// reply has no command byte.
TEST(SimReplies, LayoutOfBothFramesInBothLengthForms) {
  const sim::Request narrow = MakeRequest(sim::FrameKind::Narrow, 0x10203, 0x01, 0x65, {}, 1);
  const sim::Request wide = MakeRequest(sim::FrameKind::Wide, 0x0A0B0C0D, 0x02, 0x04, {}, 1);

  // Narrow: 42 | spare | addr lo hi | cmd | packet | status | C L | data | 03 | CRC
  Bytes f = sim::EncodeReply(narrow, sim::Reply{0x00, {0x11, 0x22}, true});
  // The Narrow frame keeps the low 16 bits of address 0x10203, sent as 03 02. Command 01 comes
  // back as 81, with its high bit set, because the last member of this Reply is true.
  EXPECT_EQ(Bytes(f.begin(), f.end() - 2), (Bytes{0x42, 0x00, 0x03, 0x02, 0x81, 0x01, 0x00, 0xFD, 0x02, 0x11, 0x22, 0x03}));
  EXPECT_TRUE(CrcLowFirstMatches(f, f.size() - 2, f.size() - 2));

  // Wide: 91 | spare | addr x4 | packet | status | C L | data | CRC | 03
  f = sim::EncodeReply(wide, sim::Reply{0x05, {0x7E}, false});
  EXPECT_EQ(Bytes(f.begin(), f.end() - 3), (Bytes{0x91, 0x00, 0x0D, 0x0C, 0x0B, 0x0A, 0x01, 0x05, 0xFE, 0x01, 0x7E}));
  EXPECT_TRUE(CrcLowFirstMatches(f, f.size() - 3, f.size() - 3));
  EXPECT_EQ(f.back(), 0x03);

  // 255 data bytes still fit the short form; 300 take the long form C 00 2C 01.
  f = sim::EncodeReply(narrow, sim::Reply{0, Bytes(255, 0x42), false});
  EXPECT_EQ(f[7], 0x00);
  EXPECT_EQ(f[8], 0xFF);
  // The 12 bytes around the data are seven of header, two of length, the end byte and two of CRC.
  // The Wide reply below has eight of header and four of length, which makes 15.
  EXPECT_EQ(f.size(), 12u + 255);
  f = sim::EncodeReply(wide, sim::Reply{0, Bytes(300, 0x91), false});
  EXPECT_EQ(Bytes(f.begin() + 8, f.begin() + 12), (Bytes{0xD2, 0x00, 0x2C, 0x01}));
  EXPECT_EQ(f.size(), 15u + 300);
  EXPECT_TRUE(ReplyCrcOk(sim::FrameKind::Wide, f));
}

// Each fault is compared byte by byte with the good reply to the same request. WrongCommand and
// Status are tried on Narrow frames alone, and a Wide reply has no command byte to falsify.
TEST(SimReplies, EachFieldFaultChangesOnlyItsField) {
  struct Case {
    sim::Fault::Kind kind;
    sim::FrameKind frame;
    std::vector<size_t> changed;  // positions that differ from the good reply, CRC aside
  };
  // Good replies: narrow 42 00 01 00 | 00 | 01 | 00 | FE 01 | 55 | 03 | CRC;
  //               wide   91 00 01 00 00 00 | 01 | 00 | FE 01 | 55 | CRC | 03.
  const Case cases[] = {
      {sim::Fault::WrongAddress, sim::FrameKind::Narrow, {2}},
      {sim::Fault::WrongAddress, sim::FrameKind::Wide, {2}},
      {sim::Fault::WrongCommand, sim::FrameKind::Narrow, {4}},
      {sim::Fault::WrongPacket, sim::FrameKind::Narrow, {5}},
      {sim::Fault::WrongPacket, sim::FrameKind::Wide, {6}},
      {sim::Fault::Status, sim::FrameKind::Narrow, {6}},
      {sim::Fault::WrongLengthCheck, sim::FrameKind::Narrow, {7}},
      {sim::Fault::WrongLengthCheck, sim::FrameKind::Wide, {8}},
      {sim::Fault::WrongEndByte, sim::FrameKind::Narrow, {10}},
      {sim::Fault::WrongEndByte, sim::FrameKind::Wide, {13}},
      {sim::Fault::WrongCrc, sim::FrameKind::Narrow, {}},
      {sim::Fault::WrongCrc, sim::FrameKind::Wide, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << sim::FaultKindName(c.kind) << (c.frame == sim::FrameKind::Narrow ? " narrow" : " wide"));
    const sim::Request req = MakeRequest(c.frame, 1, c.frame == sim::FrameKind::Narrow ? 0 : 2, 0x65);
    const sim::Reply reply{0, {0x55}, false};
    sim::Fault fault;
    fault.kind = c.kind;
    // Must differ from the good reply's status 0, or the Status fault would change nothing. The
    // other faults leave byte 6 or 7 as it was.
    fault.status = 0x81;
    const Bytes good = sim::EncodeReply(req, reply);
    const sim::ReplyPlan plan = sim::PlanReply(req, reply, fault);
    ASSERT_EQ(plan.action, sim::ReplyPlan::Send);
    ASSERT_EQ(plan.pieces.size(), 1u);
    const Bytes& bad = plan.pieces[0];
    // Stops here if the sizes differ, because the loop below indexes both replies by the same
    // position.
    ASSERT_EQ(bad.size(), good.size());
    // The two CRC bytes are left out of the comparison, because they change along with any covered
    // field.
    const size_t crcAt = c.frame == sim::FrameKind::Narrow ? good.size() - 2 : good.size() - 3;
    std::vector<size_t> changed;
    for (size_t i = 0; i < good.size(); ++i)
      if (good[i] != bad[i] && i != crcAt && i != crcAt + 1) changed.push_back(i);
    EXPECT_EQ(changed, c.changed);
    // Except for WrongCrc, the CRC has to be right for the falsified bytes. The receiver then has
    // to notice the wrong field itself and cannot turn the reply down on its CRC.
    EXPECT_EQ(ReplyCrcOk(c.frame, bad), c.kind != sim::Fault::WrongCrc);
    EXPECT_EQ(plan.crcOk, c.kind != sim::Fault::WrongCrc);
  }
}

// Both faults start from a reply with one data byte, which would normally take the short form. The
// check byte is right in both, so the length value itself is what the receiver must object to.
TEST(SimReplies, LengthFaultsUseTheLongForm) {
  const sim::Request req = MakeRequest(sim::FrameKind::Narrow, 1, 0, 0x65);
  sim::Fault fault;
  fault.kind = sim::Fault::LengthZeroLong;
  Bytes f = sim::PlanReply(req, sim::Reply{0, {0x55}, false}, fault).pieces.at(0);
  EXPECT_EQ(Bytes(f.begin() + 7, f.begin() + 11), (Bytes{0xFF, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(ReplyCrcOk(sim::FrameKind::Narrow, f));
  fault.kind = sim::Fault::LengthTooLong;
  f = sim::PlanReply(req, sim::Reply{0, {0x55}, false}, fault).pieces.at(0);
  // The length 1025 is 0x0401, sent as 01 04, and its check is FF ^ 01 ^ 04 = FA. The frame really
  // carries that many bytes, as its size shows: the usual 12, two more for the long form, and 1025
  // of data.
  EXPECT_EQ(Bytes(f.begin() + 7, f.begin() + 11), (Bytes{0xFA, 0x00, 0x01, 0x04}));
  EXPECT_EQ(f.size(), 14u + 1025);
  EXPECT_TRUE(ReplyCrcOk(sim::FrameKind::Narrow, f));
}

// The tool's end of a connection, with plain POSIX calls and deadlines.
class Peer {
 public:
  // Takes ownership of the descriptor. A failed open or connect may pass -1 in: the destructor
  // skips it, and the tests check fd() before they go on.
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time, perhaps after its number had been given
  // to another file.
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  int fd() const { return fd_; }

  // Repeats until everything is written, since one write may take just part of the bytes. A failed
  // ASSERT returns from this method alone, so the calling test runs on with the failure recorded.
  void Write(const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
      const ssize_t n = ::write(fd_, b.data() + done, b.size() - done);
      ASSERT_GT(n, 0) << std::strerror(errno);
      done += static_cast<size_t>(n);
    }
  }
  // Reads until `count` bytes have arrived, the peer closed, or the deadline passed.
  Bytes Read(size_t count, int timeoutMs, bool* closed = nullptr) {
    Bytes got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count) {
      // Recomputed on each turn, so that all the waits share one deadline however many pieces the
      // bytes arrive in.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted wait goes back to the top, where the deadline decides whether
      // to go on.
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      uint8_t buf[2048];
      // Never takes more than `count` asks for, so bytes of a following reply stay in the
      // descriptor for the next Read.
      const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got.size()));
      if (n <= 0) {
        // Set at end of file and on a read error, but not when the deadline passes, which lets a
        // caller tell a closed connection from a silent one. It is never set to false here, so the
        // caller must do that first.
        if (closed) *closed = true;
        break;
      }
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

 private:
  int fd_;
};

// Takes the port in host byte order and returns a connected descriptor that the caller must close,
// or -1 on failure.
int ConnectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SimTransports, PseudoTerminalRoundTripPassesEveryByteUnchanged) {
  sim::Simulator sim;
  const std::string path = sim.StartPty();
  // Bytes a cooked terminal would translate or act on: CR, LF, ^C, XON/XOFF, DEL.
  const Bytes tricky = {0x03, 0x0D, 0x0A, 0x11, 0x13, 0x7F, 0x1C, 0x04, 0xFF};
  sim.WithDevice([&](sim::FrameDevice& d) {
    // Sends the request's data back, so each tricky byte crosses the terminal in both directions.
    d.handler = [](const sim::Request& r) { return std::optional<sim::Reply>(sim::Reply{0, r.data, false}); };
  });
  // The test leaves its end as the simulator set it: the simulator must make it raw.
  Peer tool(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(tool.fd(), 0) << path << ": " << std::strerror(errno);

  const sim::Request wrongAddress = MakeRequest(sim::FrameKind::Narrow, 2, 1, 0x03, tricky, 1);
  Bytes badCrc = sim::EncodeRequest(MakeRequest(sim::FrameKind::Narrow, 1, 1, 0x03, tricky, 2));
  badCrc.back() ^= 0x01;
  const sim::Request good = MakeRequest(sim::FrameKind::Narrow, 1, 1, 0x03, tricky, 3);
  // Neither the other device's request nor the corrupted one may be answered, so the
  // first reply to arrive is the one for packet 3.
  tool.Write(Concat({sim::EncodeRequest(wrongAddress), badCrc, sim::EncodeRequest(good)}));
  const Bytes expected = sim::EncodeReply(good, sim::Reply{0, tricky, false});
  EXPECT_EQ(tool.Read(expected.size(), 2000), expected);

  // The count includes requests that get no answer: the one for address 2, the corrupted one and
  // the good one. With the single reply they make the four transcript entries.
  ASSERT_TRUE(sim.WaitForRequests(3, 2000));
  const auto t = sim.Transcript();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_TRUE(t[0].crcOk);
  EXPECT_FALSE(t[1].crcOk);
  EXPECT_EQ(t[1].bytes, badCrc);
  EXPECT_EQ(t[2].request, good);
  EXPECT_EQ(t[3].dir, sim::TranscriptEntry::Sent);
  EXPECT_EQ(t[3].bytes, expected);
}

TEST(SimTransports, PseudoTerminalDeliversAtTheBaudRateTheToolSet) {
  sim::Simulator sim;
  const std::string path = sim.StartPty();
  sim.WithDevice([](sim::FrameDevice& d) { d.replyData = Bytes(120, 0x5A); });
  Peer tool(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(tool.fd(), 0);
  termios t{};
  // Reads the current settings first, so that the speed is all that changes and the raw mode set
  // by the simulator stays.
  ASSERT_EQ(tcgetattr(tool.fd(), &t), 0);
  cfsetspeed(&t, B9600);
  ASSERT_EQ(tcsetattr(tool.fd(), TCSANOW, &t), 0);

  const sim::Request req = MakeRequest(sim::FrameKind::Narrow, 1, 0, 0x65);
  const Bytes expected = sim::EncodeReply(req, sim::Reply{0, Bytes(120, 0x5A), false});
  const auto start = Clock::now();
  tool.Write(sim::EncodeRequest(req));
  // Like a serial reader: take what is waiting as soon as it arrives, and note the most
  // that was ever waiting at once (the tool gives up above 64).
  Bytes got;
  int mostWaiting = 0;
  const auto deadline = start + std::chrono::seconds(3);
  while (got.size() < expected.size() && Clock::now() < deadline) {
    pollfd p{tool.fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int waiting = 0;
    ASSERT_EQ(::ioctl(tool.fd(), FIONREAD, &waiting), 0);
    mostWaiting = std::max(mostWaiting, waiting);
    // Asks for exactly what is waiting, so this Read returns without running into its timeout and
    // the next count shows newly arrived bytes.
    const Bytes part = tool.Read(static_cast<size_t>(waiting), 100);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, expected);
  EXPECT_LE(mostWaiting, 64);
  // 132 bytes of 10 bits at 9600 baud take 137 ms on a real line.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(120));
}

TEST(SimTransports, TcpRoundTripDropAndReconnect) {
  sim::Simulator sim;
  // Port 0 lets the system choose a free port, and the return value is the one to connect to.
  const uint16_t port = sim.StartTcp(0);
  ASSERT_NE(port, 0);
  sim.WithDevice([](sim::FrameDevice& d) { d.replyData = {0xAB, 0xCD}; });
  const sim::Request req = MakeRequest(sim::FrameKind::Wide, 1, 2, 0x04);
  const Bytes expected = sim::EncodeReply(req, sim::Reply{0, {0xAB, 0xCD}, false});
  {
    Peer tool(ConnectLoopback(port));
    ASSERT_GE(tool.fd(), 0);
    // The request arrives in two pieces with a pause between them.
    const Bytes frame = sim::EncodeRequest(req);
    tool.Write(Bytes(frame.begin(), frame.begin() + 4));
    // Four bytes end in the middle of the Wide address, so no request may be counted yet. The
    // parser has to keep them until the rest arrives.
    EXPECT_FALSE(sim.WaitForRequests(1, 50));
    tool.Write(Bytes(frame.begin() + 4, frame.end()));
    EXPECT_EQ(tool.Read(expected.size(), 2000), expected);

    // A split reply arrives whole in the end, in the pieces the transcript shows.
    sim::Fault split;
    split.kind = sim::Fault::Split;
    // The numbers are offsets into the reply, not piece lengths. The 15 bytes here are cut into 0
    // to 3, 3 to 9 and 9 to 15.
    split.splitAt = {3, 9};
    split.delayMs = 30;
    sim.SetFault(split);
    // Drops the entries of the first round trip, so that entry 0 is the coming request and entries
    // 1 to 3 are the pieces of its reply.
    sim.ClearTranscript();
    tool.Write(frame);
    EXPECT_EQ(tool.Read(expected.size(), 2000), expected);
    const auto t = sim.Transcript();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1].bytes, Bytes(expected.begin(), expected.begin() + 3));
    EXPECT_EQ(t[3].bytes, Bytes(expected.begin() + 9, expected.end()));

    // Instead of answering, the device drops the connection.
    sim::Fault drop;
    drop.kind = sim::Fault::DropConnection;
    sim.SetFault(drop);
    tool.Write(frame);
    bool closed = false;
    // An empty result alone could also mean a timeout, so `closed` has to confirm that the device
    // hung up.
    EXPECT_TRUE(tool.Read(1, 2000, &closed).empty());
    EXPECT_TRUE(closed);
  }
  // The next client is accepted and answered; the one-shot fault is gone.
  Peer again(ConnectLoopback(port));
  ASSERT_GE(again.fd(), 0);
  again.Write(sim::EncodeRequest(req));
  EXPECT_EQ(again.Read(expected.size(), 2000), expected);
}

TEST(SimTransports, LateReplyAndPersistentFault) {
  sim::Simulator sim;
  const uint16_t port = sim.StartTcp(0);
  Peer tool(ConnectLoopback(port));
  ASSERT_GE(tool.fd(), 0);
  const sim::Request req = MakeRequest(sim::FrameKind::Narrow, 1, 0, 0x64);
  const Bytes expected = sim::EncodeReply(req, sim::Reply{0, {0x00}, false});

  sim::Fault late;
  late.kind = sim::Fault::Late;
  late.delayMs = 300;
  sim.SetFault(late);
  const auto start = Clock::now();
  tool.Write(sim::EncodeRequest(req));
  EXPECT_EQ(tool.Read(expected.size(), 3000), expected);
  // Timed from before the request is written, so the whole delay lies within the measured span.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));

  sim::Fault status;
  status.kind = sim::Fault::Status;
  status.status = 0x81;
  // Without this the fault would be used up by the first reply, and the second turn of the loop
  // would see a good one.
  status.persistent = true;
  sim.SetFault(status);
  for (int i = 0; i < 2; ++i) {
    tool.Write(sim::EncodeRequest(req));
    const Bytes got = tool.Read(expected.size(), 2000);
    ASSERT_EQ(got.size(), expected.size());
    // Byte 6 is the status in a Narrow reply. The size check before it makes the index valid.
    EXPECT_EQ(got[6], 0x81);
  }
  // A persistent fault does not wear off, so it has to be removed before a good reply can come.
  sim.ClearFault();
  tool.Write(sim::EncodeRequest(req));
  EXPECT_EQ(tool.Read(expected.size(), 2000), expected);
}

TEST(SimDevice, IdentityAnswersCarryTheDevicesFields) {
  sim::FrameDevice d;
  d.identityAnswers = true;
  d.name = "QJ-R1000";
  d.major = 0x02;
  d.minor = 0x15;
  d.build = 0x0A;
  const Bytes info = d.Answer(MakeRequest(sim::FrameKind::Narrow, 1, 0, 0x65)).data;
  const size_t n = d.name.size();
  // The 8 characters of the name make 19 bytes: three before the name, with its length in the
  // third, the name itself, five that are not checked here, and then major, minor and build in the
  // last three, at 16, 17 and 18.
  ASSERT_EQ(info.size(), n + 11);
  EXPECT_EQ(info[2], n);
  EXPECT_EQ(std::string(info.begin() + 3, info.begin() + 3 + static_cast<long>(n)), d.name);
  EXPECT_EQ(info[n + 8], 0x02);
  EXPECT_EQ(info[n + 9], 0x15);
  EXPECT_EQ(info[n + 10], 0x0A);
  // A NarrowFrame carries 16 address bits; other addresses and unspoken frames stay silent.
  d.address = 0x12345;
  // The low 16 bits of 0x12345 are 0x2345, so the Narrow request matches. The Wide request with
  // the same number is compared in full and does not.
  EXPECT_TRUE(d.Addressed(MakeRequest(sim::FrameKind::Narrow, 0x2345, 0, 0x65)));
  EXPECT_FALSE(d.Addressed(MakeRequest(sim::FrameKind::Wide, 0x2345, 0, 0x65)));
  d.answersWide = false;
  // The address is now right for a Wide frame, so answersWide alone is what keeps the device
  // silent.
  EXPECT_FALSE(d.Addressed(MakeRequest(sim::FrameKind::Wide, 0x12345, 0, 0x65)));
}

}  // namespace
