/*
 * Holds the fixed tables of product families and serves them as names, list items and type groups.
 * A family is known by its position in the name table, and the group table refers to it by that
 * number alone. The lookups by index answer an out-of-range value with an empty result, so a
 * selector with nothing chosen can pass -1. The tables are constant, so calls may come in any
 * order.
 */
#include "app/ModelFamilies.h"

#include <array>

namespace models {
namespace {

// The position is the family's identity: kGroups, kFamilyQJR (39) and kFamilyQJA (40) rely on it.
// Append new families and raise kFamilyCount; an insertion would shift every later number.
const std::array<const char*, kFamilyCount> kNames = {
    "KS-110 Reader",            //  0
    "KL-115 Lock Unit",         //  1
    "KS-210 Keypad Reader",     //  2
    "KS-220 Keypad Pro",        //  3
    "KS-230 Slim Reader",       //  4
    "KT-300 Time Clock",        //  5
    "KT-310 Time Clock",        //  6
    "KW-320 Wiegand Terminal",  //  7
    "MTZ-400 Controller",       //  8
    "MTZ-410 Controller",       //  9
    "BWL-500 Gate Unit",        // 10
    "BWL-510 Gate Unit",        // 11
    "BWL-520 Gate Plus",        // 12
    "KL-130 Lock Unit",         // 13
    "KX-600 I/O Module",        // 14
    "KT-330 Time Clock",        // 15
    "KS-240 Mini Reader",       // 16
    "KL-140 Lock Unit",         // 17
    "MTZ-420 Controller",       // 18
    "KS-250 Door Station",      // 19
    "KW-340 Wiegand Terminal",  // 20
    "KS-260 Reader (loader)",   // 21
    "KT-350 Text Terminal",     // 22
    "BWL-530 Gate Unit",        // 23
    "KT-360 Time Clock",        // 24
    "KS-270 Reader",            // 25
    "KS-280 Reader",            // 26
    "KS-290 Door Station",      // 27
    "KW-370 Wiegand Terminal",  // 28
    "BWL-540 Gate Unit",        // 29
    "KS-300 Reader (loader)",   // 30
    "KS-310 Reader (loader)",   // 31
    "MTZ-430 Controller",       // 32
    "KX-610 Relay Module",      // 33
    "KS-320 Door Station",      // 34
    "BWL-550 Gate Unit",        // 35
    "KS-330 Reader",            // 36
    "KT-380 Time Clock",        // 37
    "KS-340 Reader (loader)",   // 38
    "QJ-Rxxxx Reader",          // 39
    "QJ-Axxxx Controller",      // 40
    "KT-390 Text Terminal",     // 41
    "KL-150 Lock Unit",         // 42
};

// Which families each type group offers. A family may belong to several groups.
const std::array<std::vector<int>, 5> kGroups = {{
    {5, 6, 7, 15, 20, 22, 24, 28, 37, 39, 41},                     // T/W
    {0, 2, 3, 4, 16, 19, 21, 25, 26, 27, 30, 31, 34, 36, 38, 39},  // S
    {1, 2, 3, 4, 13, 16, 17, 19, 27, 31, 34, 39, 42},              // L
    {8, 9, 10, 11, 12, 18, 23, 29, 32, 35, 40},                    // MTZ/BWL
    {14, 33},                                                      // Others
}};

}  // namespace

// The range test comes before the array access: 42 gives "KL-150 Lock Unit", while 43 and -1 give
// a null string.
QString FamilyName(int index) {
    return index >= 0 && index < kFamilyCount ? QString::fromLatin1(kNames[index]) : QString();
}

QStringList FamilyItems() {
    QStringList items;
    // One-digit indices get two leading blanks so the names line up.
    for (int i = 0; i < kFamilyCount; ++i)
        items << (i < 10 ? "  " : "") + QString::number(i) + ". " + FamilyName(i);
    // Row and family number agree, so row 7 reads "  7. KW-320 Wiegand Terminal".
    return items;
}

// Same order as kGroups and the kType constants: caption 3, "MTZ/BWL", belongs to kTypeMtzBwl.
QStringList TypeGroupCaptions() { return {"T/W", "S", "L", "MTZ/BWL", "Others"}; }

const std::vector<int>& TypeGroupFamilies(int typeIndex) {
    // Static because the function returns a reference, which must outlive the call.
    static const std::vector<int> none;
    // Index 4 yields {14, 33}; -1 or 5 yields the empty list.
    return typeIndex >= 0 && typeIndex < static_cast<int>(kGroups.size()) ? kGroups[typeIndex] : none;
}

QStringList BoardVariants() {
    return {"KB-01 Main", "KB-02 Main", "KB-03 Compact", "KB-04 Legacy", "KB-05 Dual", "KB-06 Slim"};
}

}  // namespace models
