/*
 * Checks one reply frame as its bytes come in. Feed looks for the start byte, hands the header to
 * HeaderByte until the length is known, then stores the data and checks the tail. The CRC is begun
 * over the header and continued over the data. Nothing sets the state back, so each frame needs a
 * new parser.
 */
#include "link/ReplyParser.h"

#include "link/COM_Class.h"
#include "link/ResultCodes.h"

namespace {
constexpr uint8_t kNarrowStart = 0x42;
constexpr uint8_t kWideStart = 0x91;
constexpr uint8_t kEndByte = 0x03;
constexpr uint32_t kMaxReplyData = 1024;
}  // namespace

ReplyParser::ReplyParser(bool wide, uint32_t expectedAddress, uint8_t command, uint8_t packetNumber,
                         uint8_t* replyData, uint32_t* replyStatus, bool passForeign)
    : wide_(wide), passForeign_(passForeign), expectedAddress_(expectedAddress), command_(command), packetNumber_(packetNumber),
      replyData_(replyData), replyStatus_(replyStatus) {
    // The length field follows 8 header bytes in a wide reply and 7 in a narrow one.
    lengthAt_ = wide ? 8 : 7;
}

ReplyParser::Step ReplyParser::Fail(int code) {
    result_ = code;
    // A broken frame of another address is passed over like a whole one.
    return foreign_ ? Step::Foreign : Step::Failed;
}

// A foreign frame is only marked here and read on, because its length is needed to find where it
// ends. The command, packet and status steps then skip it.
ReplyParser::Step ReplyParser::AddressRead(uint32_t address) {
    if (address == expectedAddress_) return Step::NeedMore;
    if (!passForeign_) return Fail(rc::WrongAddress);
    foreign_ = true;
    return Step::NeedMore;
}

ReplyParser::Step ReplyParser::Feed(uint8_t byte) {
    if (pos_ == 0) {
        if (byte != (wide_ ? kWideStart : kNarrowStart)) return Step::NeedMore;
        header_[pos_++] = byte;
        return Step::NeedMore;
    }
    if (!inData_) return HeaderByte(byte);

    if (dataTaken_ < length_) {
        replyData_[dataTaken_++] = byte;
        return Step::NeedMore;
    }
    // Tail: Narrow carries end byte then CRC, Wide carries CRC then end byte.
    const int t = tailTaken_++;
    if (!wide_) {
        if (t == 0) {
            if (byte != kEndByte) return Fail(rc::BadEndByte);
            // The narrow CRC includes the end byte, so it is stored behind the data and summed
            // with it. This takes one byte of replyData beyond the longest data.
            replyData_[length_] = byte;
            crc_ = COM_Class::Crc16(crc_, replyData_, length_ + 1);
            return Step::NeedMore;
        }
        if (t == 1) {
            crcLow_ = byte;
            return Step::NeedMore;
        }
        if (static_cast<uint16_t>(crcLow_ | (byte << 8)) != crc_) return Fail(rc::BadCrc);
    } else {
        if (t == 0) {
            // The sum goes on from the header's value, over the data alone.
            crc_ = COM_Class::Crc16(crc_, replyData_, length_);
            crcLow_ = byte;
            return Step::NeedMore;
        }
        if (t == 1) {
            if (static_cast<uint16_t>(crcLow_ | (byte << 8)) != crc_) return Fail(rc::BadCrc);
            return Step::NeedMore;
        }
        if (byte != kEndByte) return Fail(rc::BadEndByte);
    }
    result_ = static_cast<int>(length_);
    return foreign_ ? Step::Foreign : Step::Complete;
}

ReplyParser::Step ReplyParser::HeaderByte(uint8_t byte) {
    const size_t at = pos_;
    header_[pos_++] = byte;
    if (!wide_) {
        switch (at) {
        case 3: {
            // Only the low 16 bits of the address travel in a NarrowFrame. An answer
            // to a request for an address above 65535 comes from the device that has
            // those low 16 bits, not from the one asked for: it is a wrong address.
            return AddressRead(header_[2] | (header_[3] << 8));
        }
        case 4:
            // The top bit is ignored: command 0x01 may be answered as 0x01 or 0x81.
            if (!foreign_ && (byte & 0x7F) != command_) return Fail(rc::WrongCommand);
            return Step::NeedMore;
        case 5:
            if (!foreign_ && byte != packetNumber_) return Fail(rc::WrongPacket);
            return Step::NeedMore;
        case 6:
            // Stored before the CRC has been checked, so the status counts only once the frame is
            // Complete. A foreign frame leaves it untouched.
            if (!foreign_) *replyStatus_ = byte;
            return Step::NeedMore;
        default:
            break;
        }
    } else {
        switch (at) {
        case 5: {
            // The top byte is widened to unsigned first, so that an address with its highest bit
            // set is not shifted into the sign of an int.
            return AddressRead(header_[2] | (header_[3] << 8) | (header_[4] << 16) |
                               (static_cast<uint32_t>(header_[5]) << 24));
        }
        case 6:
            if (!foreign_ && byte != packetNumber_) return Fail(rc::WrongPacket);
            return Step::NeedMore;
        case 7:
            if (!foreign_) *replyStatus_ = byte;
            return Step::NeedMore;
        default:
            break;
        }
    }
    // Length field: C, then L (short) or 00 Llo Lhi (long).
    if (at == lengthAt_ + 1) {
        if (byte != 0) {
            // A length of 5 must come as FA 05.
            if (header_[lengthAt_] != static_cast<uint8_t>(~byte)) return Fail(rc::BadLength);
            length_ = byte;
            return LengthDone();
        }
        longForm_ = true;
        return Step::NeedMore;
    }
    if (longForm_ && at == lengthAt_ + 3) {
        const uint8_t lo = header_[lengthAt_ + 2];
        const uint8_t hi = byte;
        if (header_[lengthAt_] != static_cast<uint8_t>(~(lo ^ hi))) return Fail(rc::BadLength);
        length_ = lo | (hi << 8);
        // Zero is refused here, and the short form cannot express it, so the data part has at
        // least one byte.
        if (length_ == 0) return Fail(rc::BadLength);
        // 1024 data bytes and the narrow end byte just fill the 1025 bytes of replyData.
        if (length_ > kMaxReplyData) return Fail(rc::TooLong);
        return LengthDone();
    }
    // The check byte and the low length byte end up here; they are judged when the field is whole.
    return Step::NeedMore;
}

// The header sum includes the length field, 2 or 4 bytes, as pos_ already counts it. From the next
// byte on, Feed stores data.
ReplyParser::Step ReplyParser::LengthDone() {
    crc_ = COM_Class::Crc16(0, header_, pos_);
    inData_ = true;
    return Step::NeedMore;
}
