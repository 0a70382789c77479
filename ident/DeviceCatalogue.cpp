/*
 * Turns a one-byte type code into a product name by searching one of several constant tables. The
 * tables must stay apart because the same number means different devices in each: 0x12 (18) is
 * KX-600 in the general table, MTZ-510 in the MTZ table and KS-310/LM in the loader table. The
 * caller therefore has to know which kind of answer the code came from. Lookups come in two
 * layers: the Name functions report a miss as nullopt, and the Text functions build on them and
 * replace a miss with the code in hexadecimal.
 */
#include "ident/DeviceCatalogue.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace ident {
namespace {

// One table entry. The name points to a string literal, so rows own nothing and can be copied
// freely.
struct Row {
    uint8_t code;
    const char* name;
};

// N is deduced from the array, so a table can grow without a count to update. The search is linear
// and needs no sorted rows; should a code stand twice in one table, the first row wins.
template <size_t N>
std::optional<QString> Find(const Row (&table)[N], uint8_t code) {
    const auto it = std::find_if(std::begin(table), std::end(table), [code](const Row& r) { return r.code == code; });
    // Gaps in the numbering are normal, for example 4 in the MTZ table, and must not be read as
    // the neighbouring device.
    if (it == std::end(table)) return std::nullopt;
    // Names have to stay within Latin-1, or this conversion would garble them.
    return QString::fromLatin1(it->name);
}

// Readers (KS), lock units (KL), time clocks (KT), Wiegand terminals (KW), I/O and
// relay modules (KX), card readers (KR), keypads (KP), controllers (MTZ) and gate
// units (BWL) as they report themselves on the NarrowFrame route.
const Row kGeneral[] = {
    {0, "KS-100"},      {1, "KS-110"},      {2, "KS-110/M"},    {3, "KL-115"},      {4, "KS-120"},
    {7, "KW-320"},      {10, "KS-130"},     {12, "KS-210"},     {13, "KS-220"},     {14, "KS-230"},
    {15, "KT-300"},     {16, "KT-310"},     {17, "KL-130"},     {18, "KX-600"},     {19, "KS-250"},
    {20, "KW-340"},     {21, "KS-260"},     {23, "KS-240"},     {24, "KT-330"},     {25, "KS-270"},
    {26, "KS-280"},     {27, "KS-290"},     {31, "KS-210/K"},   {32, "KS-220/K"},   {33, "KX-610"},
    {34, "KS-320"},     {35, "KS-330"},     {36, "KT-360"},     {37, "KT-370"},     {38, "KS-340"},
    {39, "KS-350"},     {40, "MTZ-400"},    {41, "MTZ-410"},    {44, "KL-140"},     {45, "KL-150"},
    {48, "KS-400"},     {49, "KS-410"},     {50, "KS-420"},     {51, "KS-430"},     {52, "KS-440"},
    {54, "KS-400/F"},   {55, "KS-410/F"},   {56, "KS-420/F"},   {58, "KT-400"},     {59, "KT-410"},
    {60, "KT-420"},     {61, "KT-430"},     {62, "KT-440"},     {69, "KW-500"},     {82, "KR-200"},
    {83, "KR-210"},     {89, "KP-100"},     {90, "KP-110"},     {91, "KP-120"},     {92, "KP-130"},
    {112, "KS-500"},    {113, "KS-510"},    {114, "KS-520"},    {116, "KS-530"},    {117, "KS-540"},
    {118, "KS-550"},    {119, "KS-560"},    {120, "KS-570"},    {121, "KS-580"},    {130, "KL-200"},
    {131, "KL-210"},    {132, "KL-220"},    {133, "KL-230"},    {138, "KT-500"},    {139, "KT-510"},
    {140, "KT-520"},    {141, "KT-530"},    {148, "KX-700"},    {163, "MTZ-420"},   {164, "MTZ-430"},
    {165, "MTZ-440"},   {167, "MTZ-450"},   {173, "BWL-500"},   {174, "BWL-510"},   {175, "BWL-520"},
    {181, "KS-600"},    {182, "KS-610"},    {183, "KS-620"},    {184, "KS-630"},    {185, "KS-640"},
    {186, "KS-650"},    {187, "KS-660"},    {188, "KS-670"},    {189, "KS-600/MF"}, {190, "KS-610/MF"},
    {191, "KS-620/MF"}, {192, "KS-630/MF"}, {193, "KS-640/MF"}, {194, "KS-650/MF"}, {195, "KS-660/MF"},
    {196, "KS-670/MF"}, {208, "KT-600"},    {209, "KT-610"},    {210, "KT-620"},    {221, "KW-700"},
    {222, "KW-710"},    {223, "KW-720"},    {224, "KW-730"},    {225, "KW-740"},    {226, "KW-750"},
    {227, "KW-760"},    {228, "KW-770"},
};

// The time clocks of the time-clock family (timeClockNames) reuse four reader codes.
const Row kTimeClockAlternatives[] = {
    {12, "KT-380"}, {13, "KT-380/F"}, {14, "KT-380/P"}, {27, "KT-381"},
};

// WideFrame controllers and gate units, type byte of the (1) 0x29 answer.
const Row kMtz[] = {
    {0, "MTZ-100"},  {1, "MTZ-110"},  {2, "MTZ-120"},    {3, "MTZ-130"},  {5, "MTZ-200"},
    {6, "MTZ-210"},  {7, "MTZ-220"},  {8, "MTZ-400/W"},  {9, "MTZ-410/W"}, {10, "MTZ-420/W"},
    {11, "MTZ-430/W"}, {12, "MTZ-2000"}, {13, "MTZ-2000/E"}, {14, "BWL-300"}, {15, "BWL-310"},
    {16, "BWL-320"}, {17, "MTZ-500"},  {18, "MTZ-510"},  {19, "MTZ-600"},
};

// The loader families, type byte of the (2) 0x04 answer. The update's model check
// accepts these codes per family.
const Row kLoader[] = {
    {0x03, "KS-260/L"},  {0x04, "BWL-500/S"}, {0x05, "BWL-500/D"}, {0x06, "KS-340/L"},  {0x08, "KS-340/LF"},
    {0x11, "KS-310/L"},  {0x12, "KS-310/LM"}, {0x13, "KS-310/LF"}, {0x14, "KS-300/L"},  {0x19, "BWL-530"},
    {0x21, "KS-311/L"},  {0x22, "KS-311/LM"}, {0x23, "KS-311/LF"}, {0xA1, "BWL-510"},   {0xA2, "BWL-520"},
    {0xA6, "BWL-540"},   {0xB1, "BWL-510/B"}, {0xB2, "BWL-520/B"}, {0xC1, "BWL-510/C"}, {0xD1, "BWL-500"},
};

}  // namespace

// The alternatives are tried first because their codes also exist in the general table, which
// would otherwise win. With timeClockFamily, 12 gives KT-380 instead of KS-210, while 15 is no
// alternative and falls through to KT-300.
std::optional<QString> GeneralDeviceName(uint8_t code, bool timeClockFamily) {
    if (timeClockFamily) {
        if (std::optional<QString> alt = Find(kTimeClockAlternatives, code)) return alt;
    }
    return Find(kGeneral, code);
}

std::optional<QString> MtzDeviceName(uint8_t code) { return Find(kMtz, code); }

std::optional<QString> LoaderDeviceName(uint8_t code) { return Find(kLoader, code); }

// The width of 2 pads with a blank, not a zero, so a one-digit code keeps the same length as a
// two-digit one.
QString UnknownTypeCodeText(uint8_t code) {
    // A byte has at most two hexadecimal digits, so the text takes four characters and the
    // terminator.
    char text[8];
    std::snprintf(text, sizeof text, "0x%2x", static_cast<unsigned>(code));
    return QString::fromLatin1(text);
}

// value_or evaluates its argument first, so the fallback text is formatted even when the name is
// found.
QString GeneralDeviceText(uint8_t code, bool timeClockFamily) {
    return GeneralDeviceName(code, timeClockFamily).value_or(UnknownTypeCodeText(code));
}

// For example, 12 gives "MTZ-2000", and 4, which has no row, gives "0x 4".
QString MtzDeviceText(uint8_t code) { return MtzDeviceName(code).value_or(UnknownTypeCodeText(code)); }

QString LoaderDeviceText(uint8_t code) { return LoaderDeviceName(code).value_or(UnknownTypeCodeText(code)); }

}  // namespace ident
