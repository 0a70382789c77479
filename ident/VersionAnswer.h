#pragma once
// Reading the answers to the version requests. Positions are in the answer's data;
// the relayed routes (RIZ / MTZ2000 controller, network control unit) hand on the
// device's answer without its first byte, so their positions are one lower.
//
// Device-information answer (0x65), direct route:
//   [1] item tag  [2] name length N  [3 .. N+2] name  [N+3 .. N+5] item bytes
//   [N+6], [N+7] reserved  [N+8] major  [N+9] minor  [N+10] build
// Bytes 1 to N+5 are the device's information item, which an upload hands back.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ident/ReadMode.h"

namespace ident {

// An answer as it arrived. A device that sends fewer bytes than its layout promises
// leaves the missing positions reading as 0 rather than as whatever an earlier
// answer left behind.
class AnswerBytes {
public:
    AnswerBytes() = default;
    AnswerBytes(const uint8_t* bytes, size_t count) : bytes_(bytes, bytes + count) {}
    uint8_t At(size_t position) const { return position < bytes_.size() ? bytes_[position] : 0; }
    size_t Size() const { return bytes_.size(); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

struct InformationAnswer {
    QString name;
    uint8_t nameLength = 0;  // N as the device sent it
    uint8_t major = 0, minor = 0, build = 0;
};

// Where the name length stands: 2 on the direct route, 1 on the relayed routes.
inline constexpr size_t kDirectLengthAt = 2;
inline constexpr size_t kRelayedLengthAt = 1;

// Reads a device-information answer whose length byte is at lengthAt. The name is
// single-byte text; at most maxNameBytes of it are kept (the version is still taken
// behind the full name), and it ends early at a zero byte, as a text field would.
InformationAnswer ReadInformationAnswer(const AnswerBytes& answer, size_t lengthAt,
                                        size_t maxNameBytes = SIZE_MAX);

// The device's information item: the N + 5 bytes from its tag, which stands just
// before the length (position 1 direct, 0 relayed). nullopt when it does not fit
// `capacity` bytes.
std::optional<std::vector<uint8_t>> InformationItem(const AnswerBytes& answer, size_t capacity,
                                                    size_t lengthAt = kDirectLengthAt);

// A text device's answer in its buffer: the bytes before the first 0xFF. Nine bytes
// or more give the first line, a blank and the second line (lines end at runs of
// carriage returns and line feeds; further lines are dropped). nullopt when shorter.
std::optional<QString> TextAnswerLine(const uint8_t* buffer, size_t size);
inline constexpr size_t kTextAnswerMinimum = 9;

// How a framed version answer was asked for. The reply kind says which request
// answered last: 0 a version answer, 1 a version answer with a build number read
// before it, 2 a device-information answer (0x65).
struct VersionAnswerLayout {
    bool relayed = false;        // through a controller or a network control unit
    ReadMode readMode = ReadNarrow;  // of the direct route (a text device has no framed answer)
    uint8_t replyKind = 0;
    int model = -1;              // rgModelSelect index at the start of the read
    uint8_t build = 0xFF;        // from the build-number answer (reply kind 1)
};

// What the DEVICE and F/W VER fields show for a framed answer, and what the update
// keeps from it.
//   relayed, kind 2:  information answer from position 1, name cut to 20 bytes
//   relayed:          [0] type code (general table)  [1] major  [2] minor
//   direct, kind 2:   information answer from position 2 (NarrowFrame devices
//                     under the customer's name; loader devices keep the major)
//   NarrowFrame:      [1] type code (general table)  [2] major  [3] minor
//   WideFrame:        [2] type code (MTZ table)  [3] major  [4] minor
//   loader:           [0] type code (loader table)  [1] major  [2] minor; keeps the major
struct VersionAnswerView {
    enum class TypeTable { None, General, Mtz, Loader };
    TypeTable typeTable = TypeTable::None;   // DEVICE shows typeCode's entry in this table
    uint8_t typeCode = 0;
    std::optional<QString> deviceName;      // DEVICE shows the device's own name instead
    QString version;                        // F/W VER
    bool informationItem = false;           // the answer carries the device's information item
    std::optional<uint8_t> majorVersion;    // the loader engine keeps this major version
};

// The view of an answer in `layout`; a text device's answer (direct route, ReadText)
// has none and gives an empty view.
VersionAnswerView ViewVersionAnswer(const AnswerBytes& answer, const VersionAnswerLayout& layout);

}  // namespace ident
