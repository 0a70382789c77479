#pragma once
// Byte-by-byte check of a device's reply, shared by every transport.
//   NarrowFrame reply: 42 x addrLo addrHi cmd pkt status C L.. data 03 crcLo crcHi
//   WideFrame reply:   91 x addr(4) pkt status C L.. data crcLo crcHi 03
// Bytes before the start byte are skipped. A wrong field ends the read at the
// byte that shows it, so a broken reply costs no more time than it must.
//
// Read as a stream (passForeign), a frame of another address is read to its end
// by its own length and reported as Foreign, so that the reader can go on with
// the bytes behind it: on a bus, a device that answered after its time-out sends
// its reply into the wait for the next address, often in the same read.
#include <cstddef>
#include <cstdint>

class ReplyParser {
public:
    enum class Step {
        NeedMore,
        Complete,
        Failed,
        Foreign,  // passForeign: a frame of another address ended (whole or broken)
    };

    // replyData must hold 1025 bytes; replyStatus receives the status byte.
    ReplyParser(bool wide, uint32_t expectedAddress, uint8_t command, uint8_t packetNumber,
                uint8_t* replyData, uint32_t* replyStatus, bool passForeign = false);

    // Feeds one byte. Failed: result() is the negative code. Complete: result() is L.
    Step Feed(uint8_t byte);
    int result() const { return result_; }
    uint32_t length() const { return length_; }
    // True once the start byte has been taken (only then does a byte count as activity).
    bool started() const { return pos_ > 0; }

private:
    Step Fail(int code);
    Step AddressRead(uint32_t address);
    Step HeaderByte(uint8_t byte);
    Step LengthDone();

    bool wide_;
    bool passForeign_;
    bool foreign_ = false;    // the frame being read is another address's
    uint32_t expectedAddress_;
    uint8_t command_;
    uint8_t packetNumber_;
    uint8_t* replyData_;
    uint32_t* replyStatus_;

    uint8_t header_[16] = {};
    size_t pos_ = 0;          // header bytes taken so far
    size_t lengthAt_ = 0;     // offset of the length check byte
    bool longForm_ = false;
    uint32_t length_ = 0;
    uint32_t dataTaken_ = 0;
    int tailTaken_ = 0;       // end byte and CRC bytes after the data
    uint16_t crc_ = 0;
    uint8_t crcLow_ = 0;
    bool inData_ = false;
    int result_ = 0;
};
