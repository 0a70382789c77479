#pragma once
// A list of Device IDs as a person types it: numbers and ranges separated by
// commas, for example "1-254" or "1,3,10-20". The IDs come back in address order,
// each once, whatever order and overlaps the text has.
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace bus {

// The largest Device ID a frame can carry to a device (a NarrowFrame carries 16 bits).
inline constexpr uint32_t kMaxDeviceId = 65535;

// nullopt with *error set (what is wrong, for the person) when the text is no such list.
std::optional<std::vector<uint32_t>> ParseDeviceIds(const QString& text, QString* error);

}  // namespace bus
