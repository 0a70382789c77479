/*
 * Maps each fault kind to its enumerator's spelling, as constant text that the caller must not
 * free.
 */
#include "sim/Fault.h"

namespace sim {

const char* FaultKindName(Fault::Kind kind) {
  // There is no default case, so compilers that check enum switches can warn when a new kind lacks
  // a name.
  switch (kind) {
    case Fault::None: return "None";
    case Fault::NoAnswer: return "NoAnswer";
    case Fault::Late: return "Late";
    case Fault::WrongCrc: return "WrongCrc";
    case Fault::WrongAddress: return "WrongAddress";
    case Fault::WrongPacket: return "WrongPacket";
    case Fault::WrongCommand: return "WrongCommand";
    case Fault::WrongEndByte: return "WrongEndByte";
    case Fault::WrongLengthCheck: return "WrongLengthCheck";
    case Fault::LengthZeroLong: return "LengthZeroLong";
    case Fault::LengthTooLong: return "LengthTooLong";
    case Fault::Status: return "Status";
    case Fault::NoiseBefore: return "NoiseBefore";
    case Fault::Split: return "Split";
    case Fault::DropConnection: return "DropConnection";
    case Fault::RawBytes: return "RawBytes";
    case Fault::NoiseEvery: return "NoiseEvery";
    case Fault::Vanish: return "Vanish";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "?";
}

}  // namespace sim
