#pragma once
// The two parameters the SystemParameter page sets on a device: the colour of its
// standby light and its key control.
#include <array>
#include <cstdint>

inline constexpr uint8_t kStandbyLightSub = 0x67;
inline constexpr uint8_t kKeyControlSub = 0x32;

// One data byte: 0xFF green, 0x01 red.
uint8_t StandbyLightByte(bool green);
// Two data bytes: 4 for "Open", 0 for "Close"; the second is always 4.
std::array<uint8_t, 2> KeyControlBytes(bool open);
