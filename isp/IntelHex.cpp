/*
 * Reads a HEX file one token at a time. TokenReader cuts the file's bytes at white space,
 * TakeRecord checks a token as one record and copies its data into the image, and ReadIntelHex
 * repeats the two until an ending record, the end of the file or a malformed record. Running out
 * of tokens counts as success, so an end record is not required.
 */
#include "isp/IntelHex.h"

#include <QIODevice>
#include <string>

namespace {

constexpr uint8_t kDataRecord = 0x00;
constexpr uint8_t kEndRecord = 0x01;
// ':' count(2) address(4) type(2)
constexpr size_t kRecordHeadChars = 9;
constexpr size_t kChecksumChars = 2;

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Hands out the white-space separated tokens of a file, reading it in chunks so a
// large file never sits in memory whole.
class TokenReader {
public:
    explicit TokenReader(QIODevice& file) : file_(file) {}

    enum class Next { Token, End, TooLong };

    Next Read(std::string* token) {
        token->clear();
        char c = 0;
        while (NextChar(&c) && IsSeparator(c)) {
        }
        // The loop above stops at the end of the file or at a token's first character; atEnd_
        // tells which. A token cut short by the end of the file is still handed out, and the next
        // call reports End.
        if (atEnd_) return Next::End;
        do {
            // Tested before the character is added: a token of exactly 79 characters passes, the
            // 80th gives TooLong.
            if (token->size() == kHexMaxTokenLength) return Next::TooLong;
            token->push_back(c);
        } while (NextChar(&c) && !IsSeparator(c));
        return Next::Token;
    }

private:
    bool NextChar(char* c) {
        if (pos_ == len_) {
            const qint64 n = file_.read(buf_, sizeof buf_);
            if (n <= 0) {
                atEnd_ = true;
                return false;
            }
            len_ = static_cast<size_t>(n);
            pos_ = 0;
        }
        *c = buf_[pos_++];
        return true;
    }

    QIODevice& file_;
    char buf_[4096];
    size_t pos_ = 0, len_ = 0;
    bool atEnd_ = false;
};

enum class RecordResult { Continue, End, Malformed };

RecordResult TakeRecord(const std::string& t, uint8_t* image, HexEndRule rule) {
    // The fields below index up to t[8], so the nine head characters must be there first.
    if (t.size() < kRecordHeadChars || t[0] != ':') return RecordResult::Malformed;
    const uint8_t count = HexPairToByte(t[1], t[2]);
    const uint8_t addressHigh = HexPairToByte(t[3], t[4]);
    const uint8_t addressLow = HexPairToByte(t[5], t[6]);
    const uint8_t type = HexPairToByte(t[7], t[8]);
    uint8_t sum = static_cast<uint8_t>(count + addressHigh + addressLow + type);

    if (type != kDataRecord) {
        if (rule == HexEndRule::Conversion) return RecordResult::End;
        return (type == kEndRecord && count == 0) ? RecordResult::End : RecordResult::Malformed;
    }
    // A count of 16 needs 9 + 32 + 2 = 43 characters. Characters beyond the checksum are ignored.
    if (t.size() < kRecordHeadChars + 2 * size_t{count} + kChecksumChars) return RecordResult::Malformed;

    // The count is a single byte, so 255 entries hold the data of the largest record.
    uint8_t data[255];
    size_t p = kRecordHeadChars;
    for (size_t i = 0; i < count; ++i, p += 2) {
        data[i] = HexPairToByte(t[p], t[p + 1]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    const uint8_t checksum = HexPairToByte(t[p], t[p + 1]);
    // For ":02001000AB1231" the sum is 0xCF (207), and 256 - 207 = 49 = 0x31 matches. The cast
    // turns the 256 of a zero sum into 0. Nothing has been written to the image before this test.
    if (static_cast<uint8_t>(256 - sum) != checksum) return RecordResult::Malformed;

    const size_t address = size_t{addressHigh} << 8 | addressLow;
    // Four bytes at 0xFFFE store two and drop two; they don't wrap round to address 0.
    for (size_t i = 0; i < count && address + i < kHexImageSize; ++i) image[address + i] = data[i];
    return RecordResult::Continue;
}

}  // namespace

uint8_t HexPairToByte(char high, char low) {
    return static_cast<uint8_t>(HexDigitValue(high) * 16 + HexDigitValue(low));
}

bool ReadIntelHex(QIODevice& file, uint8_t* image, HexEndRule rule) {
    TokenReader tokens(file);
    std::string token;
    for (;;) {
        switch (tokens.Read(&token)) {
        case TokenReader::Next::End: return true;
        case TokenReader::Next::TooLong: return false;
        case TokenReader::Next::Token: break;
        }
        switch (TakeRecord(token, image, rule)) {
        case RecordResult::Continue: break;
        case RecordResult::End: return true;
        case RecordResult::Malformed: return false;
        }
    }
}
