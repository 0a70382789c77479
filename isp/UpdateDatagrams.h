#pragma once
// The datagrams of the network update. The device takes an image over UDP in four
// kinds of datagram, one in flight at a time, and answers each with an
// acknowledgement. Numbers are little-endian; the type bytes are the sub-commands
// of the command upload's steps.
//   start  "MVB47QD" 65 | the image's information item        (item length + 8)
//   size   66 | image length, 32 bits                           (5)
//   block  67 | block number, 16 bits | offset in the image, low 16 bits |
//             data length n, 16 bits | n data bytes             (n + 7)
//   end    68 | the five-character confirmation code            (6)
// Acknowledgement: status (0 success) | the first five bytes of the datagram it
// answers | anything else, ignored.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The device family the start datagram names; the device ignores an update for
// another family.
inline constexpr char kUpdateFamilyName[] = "MVB47QD";
inline constexpr size_t kUpdateFamilyNameLength = 7;
// The image a device takes at most, and the data of one block datagram.
inline constexpr size_t kNetworkImageLimit = 524288;
inline constexpr size_t kUpdateBlockSize = 256;
inline constexpr size_t kConfirmationCodeLength = 5;
// Status, then the five echoed bytes.
inline constexpr int kMinimumAcknowledgement = 6;

using ConfirmationCode = std::array<uint8_t, kConfirmationCodeLength>;

std::vector<uint8_t> BuildStartDatagram(const uint8_t* infoItem, size_t infoLength);
std::vector<uint8_t> BuildSizeDatagram(uint32_t imageLength);
// Block `number` of the image: its offset is number x 256, of which the datagram
// carries the low 16 bits (the device counts the blocks, the offset only checks).
std::vector<uint8_t> BuildBlockDatagram(uint16_t number, const uint8_t* image, uint32_t imageLength);
std::vector<uint8_t> BuildEndDatagram(const ConfirmationCode& code);

// The number of blocks of an image: its length divided by 256, rounded up.
uint16_t UpdateBlockCount(uint32_t imageLength);

// The code as the device compares it: the first five characters of the setting,
// padded with zero bytes when it is shorter.
ConfirmationCode ConfirmationCodeFrom(const std::string& text);

// Judges an acknowledgement of `sent`: its length (6 or more) when it is good, -1
// when it is shorter than 6 bytes, -2 when its status is not 0 or it echoes other
// bytes than the first five of `sent`.
int CheckAcknowledgement(const uint8_t* ack, int ackLength, const uint8_t* sent, size_t sentLength);

// True for an acknowledgement of 6 or more bytes that echoes other bytes than the
// first five of `sent`: a late or duplicated answer to an earlier datagram, which
// answers nothing about `sent`.
bool AnswersOtherDatagram(const uint8_t* ack, int ackLength, const uint8_t* sent, size_t sentLength);
