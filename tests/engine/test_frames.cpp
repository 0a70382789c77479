// Request frames, the CRC and the byte-by-byte reply check, without a transport.
#include <gtest/gtest.h>

#include <vector>

#include "link/COM_Class.h"
#include "link/Frames.h"
#include "link/ReplyParser.h"
#include "link/ResultCodes.h"
#include "ncu/NCU_Class.h"

namespace {
using Bytes = std::vector<uint8_t>;

// The builder returns the length of the frame it wrote, and only that many bytes are copied out,
// so the vector's size is the frame length the tests compare. A refused frame has length 0 and
// would give an empty vector.
Bytes Narrow(uint32_t addr, uint8_t cmd, uint8_t sub, const Bytes& data) {
    uint8_t buf[kFrameBufferSize];
    size_t n = BuildNarrowFrame(buf, 1, addr, cmd, sub, data.data(), static_cast<uint32_t>(data.size()));
    return Bytes(buf, buf + n);
}
Bytes Wide(uint32_t addr, uint8_t cmd, uint8_t sub, const Bytes& data) {
    uint8_t buf[kFrameBufferSize];
    size_t n = BuildWideFrame(buf, 1, addr, cmd, sub, data.data(), static_cast<uint32_t>(data.size()));
    return Bytes(buf, buf + n);
}
Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }
}  // namespace

TEST(Crc16, CheckValueOfArc) {
    const char* s = "123456789";
    EXPECT_EQ(COM_Class::Crc16(0, reinterpret_cast<const uint8_t*>(s), 9), 0xBB3D);
    // Continuing from a start value equals one run over the whole.
    uint16_t half = COM_Class::Crc16(0, reinterpret_cast<const uint8_t*>(s), 4);
    EXPECT_EQ(COM_Class::Crc16(half, reinterpret_cast<const uint8_t*>(s) + 4, 5), 0xBB3D);
}

TEST(Frames, ByteExamples) {
    // After the start byte 24 and a 01 comes the address, low byte first (01 00), then command 00,
    // check byte FE, length 01, subcommand 65, end byte 03 and the CRC. The length counts the
    // subcommand byte as well as the data, so it is 1 without data; the check byte is its
    // complement, ~01 = FE.
    EXPECT_EQ(Narrow(1, 0, 0x65, {}), (Bytes{0x24, 0x01, 0x01, 0x00, 0x00, 0xFE, 0x01, 0x65, 0x03, 0x71, 0x74}));
    // The wide form spends four bytes on the address instead of two and puts the end byte last,
    // behind the CRC.
    EXPECT_EQ(Wide(1, 2, 0x04, {}),
              (Bytes{0x19, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0xFE, 0x01, 0x04, 0x7D, 0xFD, 0x03}));
    // 300 data bytes and the subcommand make 301 = 0x012D, too much for one length byte. The long
    // form writes a zero where the short length would stand, then the length low byte first: 2D
    // 01. Its check byte is the complement of both bytes XORed: ~(2D ^ 01) = D3.
    Bytes n300 = Narrow(1, 1, 0x67, Bytes(300, 0xAA));
    EXPECT_EQ(Prefix(n300, 10), (Bytes{0x24, 0x01, 0x01, 0x00, 0x01, 0xD3, 0x00, 0x2D, 0x01, 0x67}));
    EXPECT_EQ(n300.size(), 13u + 300u);
}

// The subcommand byte moves the switch of forms to 255 data bytes: 254 + 1 = 255 still fits one
// length byte, while 255 + 1 = 256 needs the long form and two more frame bytes. In the short
// field 00 FF the zero is the check byte ~FF, not the long-form mark, which stands second.
TEST(Frames, LengthFormsAt254And255DataBytes) {
    struct Case { bool wide; size_t n; Bytes lengthField; size_t frameLength; };
    const Case cases[] = {
        {false, 254, {0x00, 0xFF}, 11 + 254},
        {false, 255, {0xFE, 0x00, 0x00, 0x01}, 13 + 255},
        {true, 254, {0x00, 0xFF}, 13 + 254},
        {true, 255, {0xFE, 0x00, 0x00, 0x01}, 15 + 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.wide ? "wide " : "narrow ") << c.n);
        Bytes f = c.wide ? Wide(1, 1, 0x67, Bytes(c.n, 0x11)) : Narrow(1, 1, 0x67, Bytes(c.n, 0x11));
        // The length field starts behind the start byte, one further byte, the address (two or
        // four bytes) and the command: 1 + 1 + 2 + 1 = 5, or 7 when wide.
        const size_t at = c.wide ? 7 : 5;
        EXPECT_EQ(Bytes(f.begin() + at, f.begin() + at + static_cast<long>(c.lengthField.size())), c.lengthField);
        EXPECT_EQ(f.size(), c.frameLength);
        // Narrow: CRC covers through the end byte; Wide: end byte follows the CRC.
        if (c.wide) {
            EXPECT_EQ(f.back(), 0x03);
            uint16_t crc = COM_Class::Crc16(0, f.data(), f.size() - 3);
            EXPECT_EQ(f[f.size() - 3], crc & 0xFF);
            EXPECT_EQ(f[f.size() - 2], crc >> 8);
        } else {
            EXPECT_EQ(f[f.size() - 3], 0x03);
            uint16_t crc = COM_Class::Crc16(0, f.data(), f.size() - 2);
            EXPECT_EQ(f[f.size() - 2], crc & 0xFF);
            EXPECT_EQ(f[f.size() - 1], crc >> 8);
        }
    }
}

// Both forms stop at a frame of 1028 bytes in total. The long form adds 13 bytes when narrow and
// 15 when wide, so the most data is 1015 and 1013 bytes; one byte more returns 0 instead of a
// shortened frame.
TEST(Frames, DataBeyondTheFrameBufferIsRefused) {
    uint8_t buf[kFrameBufferSize];
    Bytes big(1016, 0);
    EXPECT_EQ(BuildNarrowFrame(buf, 1, 1, 1, 0x67, big.data(), 1016), 0u);
    EXPECT_EQ(BuildNarrowFrame(buf, 1, 1, 1, 0x67, big.data(), 1015), 13u + 1015u);
    EXPECT_EQ(BuildWideFrame(buf, 1, 1, 1, 0x67, big.data(), 1014), 0u);
    EXPECT_EQ(BuildWideFrame(buf, 1, 1, 1, 0x67, big.data(), 1013), 15u + 1013u);
}

namespace {
// Feeds bytes until the parser ends; returns {result, index of the deciding byte}.
std::pair<int, long> Parse(bool wide, uint32_t addr, uint8_t cmd, const Bytes& in, uint32_t* status = nullptr) {
    // One byte more than the longest reply data the parser accepts, which is 1024 bytes.
    uint8_t data[1025] = {};
    uint32_t st = 0;
    ReplyParser p(wide, addr, cmd, 1, data, &st);
    for (size_t i = 0; i < in.size(); ++i) {
        auto step = p.Feed(in[i]);
        if (step != ReplyParser::Step::NeedMore) {
            if (status) *status = st;
            return {p.result(), static_cast<long>(i)};
        }
    }
    // The index -1 is what tells this from a finished reply, since a result of 1 could also be a
    // data length.
    return {1, -1};  // still waiting
}
}  // namespace

TEST(ReplyParser, NarrowAndWideReplyChecks) {
    // A narrow reply from address 1 to command 0 with data 11 22, and a wide one.
    const Bytes narrowOk = {0x42, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0xFD, 0x02, 0x11, 0x22, 0x03};
    Bytes n = narrowOk;
    // The narrow CRC is taken with the end byte 03 already in place. The wide one below is taken
    // before its end byte is added, so swapping those steps would make a valid reply fail.
    uint16_t crc = COM_Class::Crc16(0, n.data(), n.size());
    n.push_back(crc & 0xFF);
    n.push_back(crc >> 8);
    Bytes w = {0x91, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFD, 0x02, 0x11, 0x22};
    crc = COM_Class::Crc16(0, w.data(), w.size());
    w.push_back(crc & 0xFF);
    w.push_back(crc >> 8);
    w.push_back(0x03);

    struct Case { const char* what; bool wide; Bytes bytes; int result; long decidedAt; };
    // Works on its own copy and leaves the CRC as it was. A damaged header field must therefore be
    // reported at its own position, before the CRC is reached.
    auto with = [](Bytes b, size_t at, uint8_t v) { b[at] = v; return b; };
    // Holds 0x91, the wide start byte, which a narrow parser has to skip like other noise.
    Bytes garbage = {0x00, 0xFF, 0x91, 0x13};
    garbage.insert(garbage.end(), n.begin(), n.end());
    // A good reply gives its data length, here 2. The check byte can be judged only once the
    // length has arrived, so a wrong one at index 7 is decided at 8. The L=0 and L=1025 cases
    // carry correct check bytes, ~(00 ^ 00) = FF and ~(01 ^ 04), so the length itself is what gets
    // refused. With bit 7 set the command passes and the reply fails only at its last byte,
    // because the CRC was made for 0x00.
    const Case cases[] = {
        {"narrow ok", false, n, 2, static_cast<long>(n.size()) - 1},
        {"wide ok", true, w, 2, static_cast<long>(w.size()) - 1},
        {"garbage before start", false, garbage, 2, static_cast<long>(garbage.size()) - 1},
        {"narrow command with bit 7", false, with(n, 4, 0x80), rc::BadCrc, static_cast<long>(n.size()) - 1},
        {"narrow wrong address", false, with(n, 3, 0x01), rc::WrongAddress, 3},
        {"narrow wrong command", false, with(n, 4, 0x05), rc::WrongCommand, 4},
        {"narrow wrong packet", false, with(n, 5, 0x02), rc::WrongPacket, 5},
        {"narrow wrong check byte", false, with(n, 7, 0xFC), rc::BadLength, 8},
        {"narrow wrong end byte", false, with(n, 11, 0x04), rc::BadEndByte, 11},
        {"narrow wrong crc", false, with(n, 12, static_cast<uint8_t>(n[12] ^ 1)), rc::BadCrc, 13},
        {"wide wrong address", true, with(w, 5, 0x01), rc::WrongAddress, 5},
        {"wide wrong packet", true, with(w, 6, 0x00), rc::WrongPacket, 6},
        {"wide wrong check byte", true, with(w, 8, 0x00), rc::BadLength, 9},
        {"wide wrong crc", true, with(w, 13, static_cast<uint8_t>(w[13] ^ 1)), rc::BadCrc, 13},
        {"wide wrong end byte", true, with(w, 14, 0x00), rc::BadEndByte, 14},
        {"long form L=0", false, {0x42, 0, 1, 0, 0, 1, 0, 0xFF, 0x00, 0x00, 0x00}, rc::BadLength, 10},
        {"long form L=1025", false, {0x42, 0, 1, 0, 0, 1, 0, static_cast<uint8_t>(~(0x01 ^ 0x04)), 0x00, 0x01, 0x04},
         rc::TooLong, 10},
        {"long form bad check", true, {0x91, 0, 1, 0, 0, 0, 1, 0, 0x12, 0x00, 0x00, 0x01}, rc::BadLength, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [result, at] = Parse(c.wide, 1, 0, c.bytes);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(at, c.decidedAt);
    }
    // With bit 7 set in the command byte the reply is accepted once its CRC matches.
    Bytes bit7 = with(narrowOk, 4, 0x80);
    // Starts from the reply without its CRC, so the new CRC covers the changed command byte.
    crc = COM_Class::Crc16(0, bit7.data(), bit7.size());
    bit7.push_back(crc & 0xFF);
    bit7.push_back(crc >> 8);
    EXPECT_EQ(Parse(false, 1, 0, bit7).first, 2);
}

TEST(ReplyParser, LongFormOf1024BytesIsAccepted) {
    // The largest accepted length: 00 04, low byte first, is 0x0400 = 1024, one below the refused
    // 1025 above.
    Bytes r = {0x91, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, static_cast<uint8_t>(~(0x00 ^ 0x04)), 0x00, 0x00, 0x04};
    for (int i = 0; i < 1024; ++i) r.push_back(static_cast<uint8_t>(i));
    uint16_t crc = COM_Class::Crc16(0, r.data(), r.size());
    r.push_back(crc & 0xFF);
    r.push_back(crc >> 8);
    r.push_back(0x03);
    EXPECT_EQ(Parse(true, 7, 0, r).first, 1024);
}

TEST(ResultCodes, ANumberIsReadOnlyWithItsSource) {
    // -3 and -12 mean one thing on the link and another at the network control unit;
    // only the link's own codes have a line of the result-code table.
    struct Case {
        Result result;
        const char* line;  // start of the table line, or empty
        bool socketError;  // reads as the link's -19
    };
    // The pairs share a number but not a source. UnitResult(-19) has the number of the link's
    // socket error, yet must neither find a table line nor pass IsLink. -28 and the positive 5
    // have no line even as link results.
    const Case cases[] = {
        {LinkResult(rc::BadAddress), " ERROR3    -3  //IP", false},
        {UnitResult(ncu_transfer::Closed), "", false},
        {LinkResult(rc::WrongPacket), " ERROR12   -12 //", false},
        {UnitLoginResult(ncu_connect::Refused), "", false},
        {LinkResult(rc::SocketError), " ERROR19   -19 //", true},
        {UnitResult(-19), "", false},
        {LinkResult(rc::PortFailure), " ERROR27   -27 //", false},
        {LinkResult(-28), "", false},
        {LinkResult(5), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.code);
        const QString line = ResultCodeLine(c.result);
        if (*c.line) EXPECT_TRUE(line.startsWith(QString::fromUtf8(c.line))) << line.toStdString();
        else EXPECT_TRUE(line.isEmpty()) << line.toStdString();
        EXPECT_EQ(c.result.IsLink(rc::SocketError), c.socketError);
    }
}
