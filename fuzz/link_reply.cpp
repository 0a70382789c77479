// The link's reply reader for NarrowFrame and WideFrame replies, over the serial
// line and the socket, fed the same bytes whole and in the pieces the input chooses.
// What it accepts is checked against a reading of the frame made here from the
// frame layouts, with the device side's own CRC.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "FuzzInput.h"
#include "PiecesSource.h"
#include "link/COM_Class.h"
#include "link/ReplySource.h"
#include "link/ResultCodes.h"
#include "sim/Crc16Arc.h"

namespace {
using Bytes = std::vector<uint8_t>;

// A serial line on which the pieces arrive one after the other: each is waiting in
// full when the reader asks, with a quiet look before it where the input says; a
// reader that takes less than a piece finds the rest still waiting. Once they are
// used up the port can no longer say what waits, which ends the read.
class PiecesLine : public SerialReplySource {
public:
    PiecesLine(std::vector<Bytes> pieces, std::vector<bool> quietBefore)
        : pieces_(std::move(pieces)), quietBefore_(std::move(quietBefore)) {}
    int BytesWaiting() override {
        if (next_ == pieces_.size()) return -1;
        if (next_ < quietBefore_.size() && quietBefore_[next_] && !quietShown_) {
            quietShown_ = true;
            return 0;
        }
        return static_cast<int>(pieces_[next_].size() - taken_);
    }
    ssize_t Receive(uint8_t* into, size_t capacity) override {
        if (next_ == pieces_.size()) return kFailed;
        const Bytes& piece = pieces_[next_];
        const size_t n = std::min(capacity, piece.size() - taken_);
        std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(taken_), n, into);
        taken_ += n;
        if (taken_ == piece.size()) {
            ++next_;
            taken_ = 0;
            quietShown_ = false;
        }
        return static_cast<ssize_t>(n);
    }
    void WaitReadable(int) override {}

private:
    std::vector<Bytes> pieces_;
    std::vector<bool> quietBefore_;
    size_t next_ = 0;
    size_t taken_ = 0;  // bytes of pieces_[next_] already read
    bool quietShown_ = false;
};

struct Request {
    bool wide;
    uint32_t address;
    uint8_t command;
};

struct Outcome {
    int result;
    uint32_t status;
    Bytes data;  // replyData[0 .. L], the NarrowFrame end byte included, on success
    bool operator==(const Outcome&) const = default;
};

void Prepare(COM_Class& link, const Request& r) {
    link.expectedAddress = r.address;
    link.command = r.command;
    link.packetNumber = 1;
    link.replyStatus = 0;
    link.replyLength = 0;
}

Outcome Take(const COM_Class& link, int result, bool wide) {
    Outcome o{result, link.replyStatus, {}};
    if (result >= 0) {
        FUZZ_CHECK(result >= 1 && result <= 1024 && link.replyLength == static_cast<uint32_t>(result));
        o.data.assign(link.replyData, link.replyData + result + (wide ? 0 : 1));
    }
    return o;
}

Outcome OverSocket(const Request& r, std::vector<Bytes> pieces, std::vector<bool> quiet,
                   ReplyReading reading = ReplyReading::Single) {
    auto link = std::make_unique<COM_Class>();
    Prepare(*link, r);
    PiecesSource source(std::move(pieces), std::move(quiet));
    const int result = link->ReadSocketReply(r.wide, source, 1000, reading);
    return Take(*link, result, r.wide);
}

Outcome OverSerial(const Request& r, std::vector<Bytes> pieces, std::vector<bool> quiet,
                   ReplyReading reading = ReplyReading::Single) {
    auto link = std::make_unique<COM_Class>();
    Prepare(*link, r);
    PiecesLine line(std::move(pieces), std::move(quiet));
    const int result = link->ReadSerialReply(r.wide, line, 1000, reading);
    return Take(*link, result, r.wide);
}

// A whole, right reply of another address (the one after the address asked), as
// a device that answered late sends it, with `length` data bytes.
Bytes ForeignReply(const Request& r, size_t length) {
    const uint32_t address = r.address + 1;
    Bytes f = {static_cast<uint8_t>(r.wide ? 0x91 : 0x42), 0x00};
    for (int i = 0; i < (r.wide ? 4 : 2); ++i) f.push_back(static_cast<uint8_t>(address >> (8 * i)));
    if (!r.wide) f.push_back(r.command);
    f.push_back(1);     // packet number
    f.push_back(0);     // status
    f.push_back(static_cast<uint8_t>(~length));
    f.push_back(static_cast<uint8_t>(length));
    for (size_t i = 0; i < length; ++i) f.push_back(static_cast<uint8_t>(0x42 + i));
    if (!r.wide) f.push_back(0x03);
    const uint16_t crc = sim::Crc16Arc(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(crc));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    if (r.wide) f.push_back(0x03);
    return f;
}

// The reply as the frame layouts describe it, read from its start byte: the frame's
// data when it is whole and right, nullopt otherwise.
std::optional<Bytes> ReadFrameHere(const Bytes& s, const Request& r, uint32_t* status) {
    const uint8_t start = r.wide ? 0x91 : 0x42;
    const auto from = std::find(s.begin(), s.end(), start);
    if (from == s.end()) return std::nullopt;
    const Bytes f(from, s.end());
    const size_t addressEnd = r.wide ? 6 : 4;
    if (f.size() < addressEnd + 5) return std::nullopt;
    uint32_t address = 0;
    for (size_t i = 2; i < addressEnd; ++i) address |= static_cast<uint32_t>(f[i]) << (8 * (i - 2));
    if (address != r.address) return std::nullopt;
    size_t at = addressEnd;
    if (!r.wide && (f[at++] & 0x7F) != r.command) return std::nullopt;
    if (f[at++] != 1) return std::nullopt;  // packet number
    *status = f[at++];
    const uint8_t check = f[at++];
    size_t length = f[at++];
    if (length == 0) {
        if (f.size() < at + 2) return std::nullopt;
        const uint8_t lo = f[at], hi = f[at + 1];
        if (check != static_cast<uint8_t>(~(lo ^ hi))) return std::nullopt;
        length = lo | hi << 8;
        at += 2;
        if (length == 0 || length > 1024) return std::nullopt;
    } else if (check != static_cast<uint8_t>(~length)) {
        return std::nullopt;
    }
    if (f.size() < at + length + 3) return std::nullopt;
    const Bytes data(f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(at + length));
    const size_t tail = at + length;
    if (!r.wide) {
        if (f[tail] != 0x03) return std::nullopt;
        if (sim::Crc16Arc(f.data(), tail + 1) != (f[tail + 1] | f[tail + 2] << 8)) return std::nullopt;
    } else {
        if (sim::Crc16Arc(f.data(), tail) != (f[tail] | f[tail + 1] << 8)) return std::nullopt;
        if (f[tail + 2] != 0x03) return std::nullopt;
    }
    return data;
}

bool RanOut(int result) { return result == rc::PeerClosed || result == rc::SerialReadError; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    Request r;
    r.wide = in.Flag();
    // Mostly the addresses and commands devices answer to, so that replies get far.
    r.address = in.Flag() ? in.Choice32() : in.Choice() % 4;
    r.command = in.Flag() ? in.Choice() & 0x7F : in.Choice() % 3;
    const uint32_t seed = in.Choice32();
    const size_t maxPiece = 1 + in.Choice() % 64;
    const uint8_t quiet = in.Choice();
    const Bytes stream = in.Rest();

    std::vector<Bytes> pieces = CutIntoPieces(stream, seed, maxPiece);
    std::vector<bool> quietBefore;
    for (size_t i = 0; i < pieces.size(); ++i) quietBefore.push_back((quiet >> (i % 8)) & 1);

    // Over TCP every cut of the same bytes gives the same result.
    const Outcome whole = OverSocket(r, {stream}, {});
    const Outcome cut = OverSocket(r, pieces, quietBefore);
    FUZZ_CHECK(whole == cut);

    // A serial line keeping up (at most 64 bytes waiting) reads the same reply; only
    // the way a reply that never ends is noticed differs.
    const Outcome serial = OverSerial(r, pieces, quietBefore);
    if (RanOut(whole.result)) {
        FUZZ_CHECK(serial.result == rc::SerialReadError);
    } else {
        FUZZ_CHECK(serial == whole);
    }
    // More than 64 bytes waiting at once is a line the reader fell behind on.
    if (stream.size() > 64) FUZZ_CHECK(OverSerial(r, {stream}, {}).result == rc::SerialBacklog);

    // Read as a stream (a bus scan), the cut does not matter either, a backlog on a
    // serial line loses nothing, a reply the plain reader takes is taken the same, and
    // a whole reply of another address in front of the bytes changes nothing.
    const Outcome streamWhole = OverSocket(r, {stream}, {}, ReplyReading::PassForeign);
    FUZZ_CHECK(OverSocket(r, pieces, quietBefore, ReplyReading::PassForeign) == streamWhole);
    // Everything waiting at once (an empty line has nothing waiting).
    std::vector<Bytes> burst;
    if (!stream.empty()) burst.push_back(stream);
    const Outcome streamSerial = OverSerial(r, burst, {}, ReplyReading::PassForeign);
    if (RanOut(streamWhole.result)) {
        FUZZ_CHECK(streamSerial.result == rc::SerialReadError);
    } else {
        FUZZ_CHECK(streamSerial == streamWhole);
    }
    if (whole.result >= 0) FUZZ_CHECK(streamWhole == whole);
    Bytes behindForeign = ForeignReply(r, 1 + seed % 48);
    behindForeign.insert(behindForeign.end(), stream.begin(), stream.end());
    FUZZ_CHECK(OverSocket(r, {behindForeign}, {}, ReplyReading::PassForeign) == streamWhole);

    // What the reader accepts is a whole, right frame; what it refuses is not.
    uint32_t status = 0;
    const std::optional<Bytes> frame = ReadFrameHere(stream, r, &status);
    if (whole.result >= 0) {
        FUZZ_CHECK(frame.has_value() && status == whole.status);
        FUZZ_CHECK(std::equal(frame->begin(), frame->end(), whole.data.begin()) &&
                   frame->size() == static_cast<size_t>(whole.result));
        if (!r.wide) FUZZ_CHECK(whole.data.back() == 0x03);
    } else {
        FUZZ_CHECK(!frame.has_value());
    }
    return 0;
}
