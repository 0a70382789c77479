/*
 * Encodes both settings as request data bytes.
 */
#include "maint/SystemParameters.h"

uint8_t StandbyLightByte(bool green) { return green ? 0xFF : 0x01; }

// The cast is needed because braces reject narrowing from int.
std::array<uint8_t, 2> KeyControlBytes(bool open) { return {static_cast<uint8_t>(open ? 4 : 0), 4}; }

