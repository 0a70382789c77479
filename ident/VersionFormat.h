#pragma once
// How the F/W VER field writes a firmware version. The devices send major, minor
// and build as bytes meant to be read in hexadecimal (0x12, 0x09 is version 12.09),
// except in the family whose minor number is decimal (decimalMinor in the family
// table).
#include <QString>
#include <cstdint>

namespace ident {

// "V%2x.%02x": V 1.05, V12.09
QString VersionText(uint8_t major, uint8_t minor);
// "V%2x.%02x b%02x": V 1.05 b0a
QString VersionBuildText(uint8_t major, uint8_t minor, uint8_t build);
// "V%2x.%02d": the decimal-minor family (minor 9 gives .09)
QString VersionDecimalMinorText(uint8_t major, uint8_t minor);

// The QJ customer sells one of the maker's readers under its own name: a device
// name that begins with that maker name is shown as the customer's.
QString CustomerDeviceName(const QString& deviceName);
inline constexpr const char* kMakerReaderName = "KS-350R";
inline constexpr const char* kCustomerReaderName = "QJ-R1000";

}  // namespace ident
