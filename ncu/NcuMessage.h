#pragma once
// Messages between the tool and a network control unit. Requests and replies share
// one layout:
//   02 19 91 07 | data length n (32 bits, low byte first) | sequence | code high |
//   code low | status | n data bytes
// A reply carries the sequence number of the request it answers. Status in a reply:
// 0 success, 1 failure with an error number in the first two data bytes (low byte
// first), anything else failure.
#include <cstddef>
#include <cstdint>

// The unit listens on this TCP port.
inline constexpr uint16_t kNcuPort = 3195;

inline constexpr size_t kNcuHeaderSize = 12;
// Receive buffer of replies, also the build buffer of outgoing requests.
inline constexpr size_t kNcuBufferSize = 65556;
// The most a reply wait keeps in the buffer.
inline constexpr uint32_t kNcuReceiveLimit = 65554;
// Largest data length a message header may announce; anything above is garbage.
inline constexpr uint32_t kNcuMaxDataLength = 64u * 1024u * 1024u;

// Request codes the unit understands.
enum NcuRequestCode : int {
    NcuLogin = 0x0101,          // data: the access code as text with its zero byte
    NcuRelayCommand = 0x0401,   // data: a relay block (one device command)
    NcuRelayQuery = 0x0402,     // data: the first five bytes of a relay block
    NcuLongWrite = 0x0205,      // a long block, sent as NcuChunkedWrite
    NcuChunkedWrite = 0x0210,   // data: phase 1 start, 2 chunk (offset, bytes), 3 end
};

// Writes the 12-byte header at out.
void BuildNcuHeader(uint8_t* out, uint32_t dataLength, uint8_t sequence, uint16_t requestCode,
                    uint8_t status);

// Where a reply wait stands in the message at the front of its buffer; all zero at
// the start of each wait and again for each message after the first.
struct NcuParseState {
    uint32_t position = 0;      // next header byte to look at
    uint32_t dataLength = 0;
    uint16_t requestCode = 0;
    uint8_t status = 0;
    uint8_t sequence = 0;
    uint32_t received = 0;      // bytes held in the buffer
};

// ParseNcuReply results.
enum NcuParseResult : int {
    NcuParseComplete = 0,
    NcuParseNeedData = 1,       // header read, data still missing
    NcuParseNeedHeader = 2,     // the new bytes ended inside the header
    NcuParseBadMark = -1,
    NcuParseTooLong = -3,       // announced data length above kNcuMaxDataLength
};

// Takes newBytes that were just received behind the bytes already held (the caller
// wrote them at buffer + state->received) and examines the message at the front of
// the buffer. A message is complete once its header and all its data are held; the
// unit's messages follow each other on one stream, so bytes behind it are the start
// of the next message and stay in the buffer (NextNcuMessage goes on with them).
// A header-only message is complete with its header, a reply or a refusal of its
// own, except the unit's acknowledgement: a header-only message of status 0 with a
// message of the same sequence right behind it in the same read, which is passed
// over so that the reply behind it is read.
int ParseNcuReply(uint8_t* buffer, NcuParseState* state, uint32_t newBytes);

// Drops the complete message at the front of the buffer and parses the bytes that
// came behind it as the start of the next one; results as ParseNcuReply.
int NextNcuMessage(uint8_t* buffer, NcuParseState* state);
