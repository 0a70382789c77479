/*
 * Holds the constant table of model families and the lookups on it. A family's number is also its
 * position in the table, which a compile-time check enforces, so Of can index directly instead of
 * searching. Numbers outside the table lead to a separate default entry, so callers always get a
 * usable Family and need no null check. The item and group lists are built from the same table, so
 * a new row shows up in them by itself once kCount is raised.
 */
#include "ident/ModelFamilies.h"

#include <array>

namespace families {
namespace {

using F = Form;
using U = UploadForm;
using L = ImageLimit;

// Short names for the type group bits, so that a row can combine them with |. The values are 1, 2,
// 4, 8 and 16 in this order; a family offered by both S and Lk therefore has typeGroups 6.
constexpr uint8_t TW = GroupBit(kTypeTW);
constexpr uint8_t S = GroupBit(kTypeS);
// Named Lk because L already stands for ImageLimit in this namespace.
constexpr uint8_t Lk = GroupBit(kTypeL);
constexpr uint8_t MTZ = GroupBit(kTypeMtzBwl);
constexpr uint8_t Others = GroupBit(kTypeOthers);

// The device type codes each checked loader family accepts. Gate units 10 and 35
// share one board; 31 covers two reader generations; 21 and 23 report no code of
// their own and are not checked.
constexpr uint8_t kGateBoardCodes[] = {0xD1, 0x04, 0x05};
// The rows keep these arrays as spans, which do not copy. The arrays must therefore have static
// storage, as they do at namespace scope, or the table would point at nothing.
constexpr uint8_t kCodes11[] = {0xA1, 0xB1, 0xC1};
// The codes are those of the loader table in the device catalogue: 0xA2 is BWL-520 and 0xB2 is
// BWL-520/B. A new variant needs its code here to be accepted and a row there to be shown by name.
constexpr uint8_t kCodes12[] = {0xA2, 0xB2};
constexpr uint8_t kCodes29[] = {0xA6};
constexpr uint8_t kCodes30[] = {0x14};
// The 0x1x codes are the KS-310 variants and the 0x2x codes the KS-311 variants; both generations
// are accepted for the one family.
constexpr uint8_t kCodes31[] = {0x11, 0x12, 0x13, 0x21, 0x22, 0x23};
// Single codes, not a range: 0x07 between them is not accepted.
constexpr uint8_t kCodes38[] = {0x06, 0x08};

// One row per family; a row names only what differs from a family that speaks
// NarrowFrame for everything and has no peculiarity.
constexpr std::array<Family, kCount> kTable = {{
    {.index = 0, .name = "KS-110 Reader", .typeGroups = S},
    {.index = 1, .name = "KL-115 Lock Unit", .typeGroups = Lk},
    {.index = 2, .name = "KS-210 Keypad Reader", .typeGroups = S | Lk},
    {.index = 3, .name = "KS-220 Keypad Pro", .typeGroups = S | Lk},
    {.index = 4, .name = "KS-230 Slim Reader", .typeGroups = S | Lk},
    {.index = 5, .name = "KT-300 Time Clock", .typeGroups = TW, .versionRead = F::Text, .singleRequest = F::Text,
     .initialize = F::Text, .startResultIgnored = true},
    {.index = 6, .name = "KT-310 Time Clock", .typeGroups = TW, .versionRead = F::Text, .singleRequest = F::Text,
     .initialize = F::Text, .startResultIgnored = true},
    {.index = 7, .name = "KW-320 Wiegand Terminal", .typeGroups = TW, .versionRead = F::Text,
     .singleRequest = F::Text, .initialize = F::Text, .startResultIgnored = true},
    {.index = 8, .name = "MTZ-400 Controller", .typeGroups = MTZ, .versionRead = F::Wide, .singleRequest = F::Wide,
     .initialize = F::Wide, .upload = U::Wide},
    {.index = 9, .name = "MTZ-410 Controller", .typeGroups = MTZ, .versionRead = F::Wide, .singleRequest = F::Wide,
     .initialize = F::Wide, .upload = U::Wide},
    {.index = 10, .name = "BWL-500 Gate Unit", .typeGroups = MTZ, .versionRead = F::Loader, .singleRequest = F::None,
     .initialize = F::None, .upload = U::LoaderPrepared, .loader = true, .longEndMark = true,
     .typeCodes = kGateBoardCodes, .loadLimit = L::K512},
    {.index = 11, .name = "BWL-510 Gate Unit", .typeGroups = MTZ, .versionRead = F::Loader, .singleRequest = F::None,
     .initialize = F::None, .upload = U::LoaderPrepared, .loader = true, .longEndMark = true, .typeCodes = kCodes11,
     .loadLimit = L::K512},
    {.index = 12, .name = "BWL-520 Gate Plus", .typeGroups = MTZ, .versionRead = F::Loader, .singleRequest = F::None,
     .initialize = F::None, .upload = U::LoaderPrepared, .loader = true, .longEndMark = true, .typeCodes = kCodes12,
     .loadLimit = L::K512},
    {.index = 13, .name = "KL-130 Lock Unit", .typeGroups = Lk},
    {.index = 14, .name = "KX-600 I/O Module", .typeGroups = Others, .singleRequest = F::None, .initialize = F::None,
     .upload = U::RawFrameStart},
    {.index = 15, .name = "KT-330 Time Clock", .typeGroups = TW, .versionRead = F::Text, .singleRequest = F::Text,
     .initialize = F::Text},
    {.index = 16, .name = "KS-240 Mini Reader", .typeGroups = S | Lk, .singleRequest = F::None, .sizeFallback = 8,
     .noStandbyLight = true},
    {.index = 17, .name = "KL-140 Lock Unit", .typeGroups = Lk},
    {.index = 18, .name = "MTZ-420 Controller", .typeGroups = MTZ, .versionRead = F::Wide, .singleRequest = F::Wide,
     .initialize = F::Wide, .upload = U::Wide},
    {.index = 19, .name = "KS-250 Door Station", .typeGroups = S | Lk},
    {.index = 20, .name = "KW-340 Wiegand Terminal", .typeGroups = TW, .versionRead = F::Text,
     .singleRequest = F::Text, .initialize = F::Text, .startResultIgnored = true},
    // Its application answers the plain NarrowFrame version request; its type is not checked.
    {.index = 21, .name = "KS-260 Reader (loader)", .typeGroups = S, .singleRequest = F::None, .initialize = F::None,
     .upload = U::LoaderPrepared, .loader = true, .longEndMark = true, .loadLimit = L::K512},
    {.index = 22, .name = "KT-350 Text Terminal", .typeGroups = TW, .versionRead = F::Text, .singleRequest = F::Text,
     .initialize = F::Text, .upload = U::RawPairStart, .closesVersionDisplay = true},
    // Reports no type code of its own: not checked.
    {.index = 23, .name = "BWL-530 Gate Unit", .typeGroups = MTZ, .versionRead = F::Loader, .singleRequest = F::None,
     .initialize = F::None, .upload = U::LoaderPrepared, .loader = true, .firmwareCode = true, .longEndMark = true,
     .loadLimit = L::K512},
    {.index = 24, .name = "KT-360 Time Clock", .typeGroups = TW, .versionRead = F::Text, .singleRequest = F::Text,
     .initialize = F::Text, .startResultIgnored = true},
    {.index = 25, .name = "KS-270 Reader", .typeGroups = S},
    {.index = 26, .name = "KS-280 Reader", .typeGroups = S},
    {.index = 27, .name = "KS-290 Door Station", .typeGroups = S | Lk},
    {.index = 28, .name = "KW-370 Wiegand Terminal", .typeGroups = TW, .versionRead = F::Text,
     .singleRequest = F::Text, .initialize = F::Text},
    {.index = 29, .name = "BWL-540 Gate Unit", .typeGroups = MTZ, .versionRead = F::Loader, .singleRequest = F::None,
     .initialize = F::None, .upload = U::LoaderPrepared, .loader = true, .longEndMark = true, .typeCodes = kCodes29,
     .loadLimit = L::K512},
    {.index = 30, .name = "KS-300 Reader (loader)", .typeGroups = S, .versionRead = F::Loader,
     .singleRequest = F::None, .initialize = F::None, .upload = U::LoaderPrepared, .loader = true,
     .firmwareCode = true, .longEndMark = true, .typeCodes = kCodes30, .loadLimit = L::K512},
    {.index = 31, .name = "KS-310 Reader (loader)", .typeGroups = S | Lk, .versionRead = F::Loader,
     .singleRequest = F::None, .initialize = F::None, .upload = U::LoaderPrepared, .loader = true,
     .firmwareCode = true, .longEndMark = true, .typeCodes = kCodes31, .loadLimit = L::K512},
    {.index = 32, .name = "MTZ-430 Controller", .typeGroups = MTZ, .versionRead = F::Wide, .singleRequest = F::Wide,
     .initialize = F::Wide, .upload = U::Wide},
    {.index = 33, .name = "KX-610 Relay Module", .typeGroups = Others, .startResultIgnored = true},
    {.index = 34, .name = "KS-320 Door Station", .typeGroups = S | Lk},
    // Its images carry the short end mark of the command-upload families.
    {.index = 35, .name = "BWL-550 Gate Unit", .typeGroups = MTZ, .versionRead = F::Loader, .singleRequest = F::None,
     .initialize = F::None, .upload = U::LoaderPrepared, .loader = true, .typeCodes = kGateBoardCodes,
     .loadLimit = L::K512, .loaderFileLimit = L::K512},
    {.index = 36, .name = "KS-330 Reader", .typeGroups = S},
    {.index = 37, .name = "KT-380 Time Clock", .typeGroups = TW, .timeClockNames = true},
    // Answers the single version request as a NarrowFrame device.
    {.index = 38, .name = "KS-340 Reader (loader)", .typeGroups = S, .versionRead = F::Loader,
     .initialize = F::None, .upload = U::LoaderPrepared, .loader = true, .firmwareCode = true, .longEndMark = true,
     .typeCodes = kCodes38, .loadLimit = L::K512, .loaderFileLimit = L::K512},
    {.index = kQJR, .name = "QJ-Rxxxx Reader", .typeGroups = TW | S | Lk, .versionRead = F::ByWiring,
     .initialize = F::ByWiring, .loadLimit = L::K1024, .networkUpdate = true, .routesBehindConverter = true},
    {.index = kQJA, .name = "QJ-Axxxx Controller", .typeGroups = MTZ, .versionRead = F::Wide, .initialize = F::Wide,
     .upload = U::Wide, .loadLimit = L::K1024, .networkUpdate = true, .largeBlocksOverWifi = true},
    {.index = 41, .name = "KT-390 Text Terminal", .typeGroups = TW, .versionRead = F::Text, .singleRequest = F::Text,
     .initialize = F::Text, .upload = U::Wide, .restartsOnCommand = true, .slowTextAnswer = true,
     .closesVersionDisplay = true},
    {.index = 42, .name = "KL-150 Lock Unit", .typeGroups = Lk, .initialize = F::None, .namedUpload = true,
     .decimalMinor = true},
}};

// Evaluated by the compiler only. It also catches a missing row: the array would fill up with
// default entries, whose index is -1 and matches no position.
constexpr bool EveryEntryAtItsIndex() {
    for (int i = 0; i < kCount; ++i)
        if (kTable[static_cast<size_t>(i)].index != i) return false;
    return true;
}
// Of relies on this. If two rows were swapped, each of the two families would silently be handled
// with the other's frames, limits and type codes, so the build stops instead.
static_assert(EveryEntryAtItsIndex(), "each family's entry stands at its index");

// No family selected: nothing is sent to initialize it; everything else as by default.
constexpr Family kNoFamily{.initialize = F::None};

}  // namespace

// The reference points to static data and stays valid for the whole run, so callers may keep it or
// pointers into it, as ExpectedTypeCodes does.
const Family& Of(int model) {
    // The range test comes before the cast, since -1 turned into size_t would be a huge index. The
    // fallback entry still reads versions in Narrow form but initializes nothing.
    return model >= 0 && model < kCount ? kTable[static_cast<size_t>(model)] : kNoFamily;
}

// Gives an empty string out of range, so it can be called with -1 when no family is selected.
QString FamilyName(int index) {
    return index >= 0 && index < kCount ? QString::fromLatin1(Of(index).name) : QString();
}

// Items are added in index order, so an item's position in the list equals its family number. Keep
// it that way if the selection's position is to serve as the model number.
QStringList FamilyItems() {
    QStringList items;
    // One-digit indices get two leading blanks so the names line up.
    for (int i = 0; i < kCount; ++i)
        items << (i < 10 ? "  " : "") + QString::number(i) + ". " + FamilyName(i);
    // The first item is "  0. KS-110 Reader" and the eleventh "10. BWL-500 Gate Unit".
    return items;
}

// The order must follow the TypeGroup enum, because a caption's position is the group number:
// "MTZ/BWL" stands at 3, which is kTypeMtzBwl. A new group needs a caption here, an enum value and
// a higher kTypeGroupCount.
QStringList TypeGroupCaptions() { return {"T/W", "S", "L", "MTZ/BWL", "Others"}; }

// Returns family numbers, not list positions: the Others group gives 14 and 33. A caller that
// shows only these families must map the chosen position back through this vector to get the model
// number.
std::vector<int> TypeGroupFamilies(int typeGroup) {
    std::vector<int> out;
    // Must stand before GroupBit, which shifts by the group number: a shift by -1 is undefined,
    // and a number of 8 or more would lose its bit in the uint8_t.
    if (typeGroup < 0 || typeGroup >= kTypeGroupCount) return out;
    // A family can carry several bits, so it may appear in more than one group: kQJR is found
    // under T/W, S and L.
    const uint8_t bit = GroupBit(static_cast<TypeGroup>(typeGroup));
    for (const Family& f : kTable)
        if (f.typeGroups & bit) out.push_back(f.index);
    return out;
}

}  // namespace families
