#pragma once
// The product designations behind the one-byte device type codes the devices
// report when their version is read. Three code families, three tables:
//   - the general table (readers, lock units, time clocks, controllers behind a
//     RIZ / MTZ2000 or a network control unit, and NarrowFrame devices read directly),
//   - the MTZ table (WideFrame controllers answering (1) 0x29),
//   - the loader table (the families updated through a boot loader).
// A code that is not in the table is shown as "0x" and its hexadecimal value.
#include <QString>
#include <cstdint>
#include <optional>

namespace ident {

// Designation of `code` in the general table; with timeClockFamily the four codes
// the time clocks share with the readers give the time clock's name. nullopt when
// the code is not in the table.
std::optional<QString> GeneralDeviceName(uint8_t code, bool timeClockFamily);
std::optional<QString> MtzDeviceName(uint8_t code);
std::optional<QString> LoaderDeviceName(uint8_t code);

// What the DEVICE field shows for a code no table knows: "0x%2x" ("0x 5", "0xe5").
QString UnknownTypeCodeText(uint8_t code);

// The designation, or the unknown-code text.
QString GeneralDeviceText(uint8_t code, bool timeClockFamily);
QString MtzDeviceText(uint8_t code);
QString LoaderDeviceText(uint8_t code);

}  // namespace ident
