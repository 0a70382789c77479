/*
 * Turns the serial component's enumerations into bit rates and event mask bits, and builds its
 * exception texts. Both tables are indexed by ordinal, so their order must follow the declarations
 * in the header; a value past the end gets a fallback instead of reading outside the table.
 */
#include "comm/CommTypes.h"

#include <string>

uint32_t BaudRateBitsPerSecond(TBaudRate rate) {
    static constexpr uint32_t rates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                         19200, 38400, 56000, 57600, 115200, 128000, 256000};
    const auto i = static_cast<unsigned>(rate);
    return i < std::size(rates) ? rates[i] : 9600;
}

unsigned long CommEventMaskBit(TCommEventType event) {
    // The order is the enumeration's, not the bits': evBreak, ordinal 0, gives 0x40 and evRxChar,
    // ordinal 6, gives 0x01. A set's own Bits() therefore cannot serve as the mask.
    static constexpr unsigned long bits[] = {EvMaskBreak, EvMaskCts,    EvMaskDsr,
                                             EvMaskError, EvMaskRing,   EvMaskRlsd,
                                             EvMaskRxChar, EvMaskRxFlag, EvMaskTxEmpty};
    const auto i = static_cast<unsigned>(event);
    return i < std::size(bits) ? bits[i] : 0;
}

unsigned long CommEventMask(TCommEventTypes events) {
    unsigned long mask = 0;
    // The bound must equal the set's size and the table's length, or an added event is silently
    // left out.
    for (unsigned i = 0; i < 9; ++i) {
        const auto e = static_cast<TCommEventType>(i);
        if (events.Contains(e)) mask |= CommEventMaskBit(e);
    }
    return mask;
}

namespace {
std::string FormatCommError(const char* text, int errorNumber) {
    std::string s = text;
    // Replaces just the first "%d"; a text without one stays unchanged and loses the number.
    const auto at = s.find("%d");
    if (at != std::string::npos) s.replace(at, 2, std::to_string(errorNumber));
    return s;
}
}  // namespace

ECommError::ECommError(const char* text, int errorNumber)
    : std::runtime_error(FormatCommError(text, errorNumber)), errorNumber_(errorNumber) {}
