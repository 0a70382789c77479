#pragma once
// Faults a simulated device can be told to commit in its next reply (or in every
// reply while persistent), so each check of the tool's reply reader can be exercised.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

struct Fault {
  enum Kind {
    None,
    NoAnswer,          // stay silent
    Late,              // answer after delayMs
    WrongCrc,          // CRC of the reply is off
    WrongAddress,      // lowest address byte differs
    WrongPacket,       // packet number + 1
    WrongCommand,      // NarrowFrame only: command + 1 (low 7 bits); a WideFrame reply has no command
    WrongEndByte,      // end byte 0x02 instead of 0x03
    WrongLengthCheck,  // length check byte C differs
    LengthZeroLong,    // long form with L = 0, no data
    LengthTooLong,     // long form with L = 1025 and 1025 data bytes
    Status,            // status byte := status (raw, bit 7 included)
    NoiseBefore,       // `bytes` (default 00 FF) just before the reply
    Split,             // reply cut at `splitAt` (default: in the middle), delayMs between pieces
    DropConnection,    // TCP: close the connection instead of answering; pty: send nothing
    RawBytes,          // send exactly `bytes` instead of a reply
    NoiseEvery,        // send 0x00 every delayMs (default 500) until the next request or Stop
    Vanish             // the device is gone: its pseudo-terminal closes (the tool's end hangs
                       // up, as when an adapter is pulled) and a TCP client is dropped
  } kind = None;
  int delayMs = 0;
  uint8_t status = 0;
  std::vector<uint8_t> bytes;
  std::vector<size_t> splitAt;
  bool persistent = false;  // false: applies to the next reply only
  size_t skip = 0;          // replies sent normally before the fault applies
};

const char* FaultKindName(Fault::Kind kind);

}  // namespace sim
