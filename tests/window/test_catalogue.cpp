// The device type catalogues and the update's model check: which codes each table
// knows, what an unknown code shows, and the time clocks' own names.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <memory>
#include <set>

#include "app/TForm1.h"
#include "ident/DeviceCatalogue.h"
#include "ident/ExpectedTypeCodes.h"
#include "support/QStringPrinter.h"
#include "support/QtApp.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

// Readable texts in failure messages.
namespace {

using Lookup = std::optional<QString> (*)(uint8_t);

// Asks each name table about all 256 byte values and compares the codes that have a name with
// lists written out here. General and TimeClock fix the flag of GeneralDeviceName, so that every
// table fits one function pointer type and runs through the same loop. The later tests cover the
// text shown for codes without a name, the form's device field, and the codes each loader family
// accepts. The last of these ties two sources together: the loader names and the accepted codes
// must change in step.
std::optional<QString> General(uint8_t code) { return ident::GeneralDeviceName(code, false); }
// The flag is true for the names the window uses when family 37 is selected.
std::optional<QString> TimeClock(uint8_t code) { return ident::GeneralDeviceName(code, true); }

// The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
std::set<int> KeysOf(Lookup lookup) {
    std::set<int> keys;
    for (int code = 0; code < 256; ++code)
        if (lookup(static_cast<uint8_t>(code))) keys.insert(code);
    return keys;
}

// Both ends belong to the range: Range(5, 19) holds 15 codes.
std::set<int> Range(int from, int to) {
    std::set<int> r;
    for (int i = from; i <= to; ++i) r.insert(i);
    return r;
}

// The first set is taken by value, so the caller's own set is not changed.
std::set<int> Union(std::set<int> a, const std::set<int>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

}  // namespace

TEST(Catalogue, EachTableHasExactlyItsKeysWithDistinctWellFormedNames) {
    const std::set<int> general = Union(
        Union({0,   1,   2,   3,   4,   7,   10,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  23,  24,
               25,  26,  27,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  44,  45,  48,  49,  50,
               51,  52,  54,  55,  56,  58,  59,  60,  61,  62,  69,  82,  83,  89,  90,  91,  92,  112, 113,
               114, 116, 117, 118, 119, 120, 121, 130, 131, 132, 133, 138, 139, 140, 141, 148, 163, 164, 165,
               167, 173, 174, 175, 208, 209, 210},
              Range(181, 196)),
        Range(221, 228));
    // Code 4 is left out; the test for unknown codes relies on that gap.
    const std::set<int> mtz = Union({0, 1, 2, 3}, Range(5, 19));
    const std::set<int> loader = {0x03, 0x04, 0x05, 0x06, 0x08, 0x11, 0x12, 0x13, 0x14, 0x19,
                                  0x21, 0x22, 0x23, 0xA1, 0xA2, 0xA6, 0xB1, 0xB2, 0xC1, 0xD1};
    // Guards the list itself: 83 single codes, 16 from 181 to 196 and 8 from 221 to 228 make 107.
    // A set swallows duplicates, so a code typed twice in place of another would lower the count.
    ASSERT_EQ(general.size(), 107u);

    struct Table { const char* name; Lookup lookup; std::set<int> keys; };
    const Table tables[] = {
        {"general", General, general},
        {"general, family 37", TimeClock, general},
        {"MTZ", ident::MtzDeviceName, mtz},
        {"loader", ident::LoaderDeviceName, loader},
    };
    // Designations are short model names: letters, digits, "-" and "/".
    static const QRegularExpression designation("^[A-Za-z0-9/-]{1,13}$");
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        // Comparing whole sets catches a code missing from the table as well as one too many.
        EXPECT_EQ(KeysOf(t.lookup), t.keys);
        QSet<QString> names;
        for (int code : t.keys) {
            const QString name = *t.lookup(static_cast<uint8_t>(code));
            EXPECT_TRUE(designation.match(name).hasMatch()) << name.toStdString();
            names.insert(name);
        }
        // Equal names collapse in the set, so fewer names than codes means that a name was used
        // twice.
        EXPECT_EQ(static_cast<size_t>(names.size()), t.keys.size()) << "two codes share a designation";
    }

    // Family 37 names exactly the codes 12, 13, 14 and 27 differently, and its four
    // names are new to the table.
    QSet<QString> readerNames;
    // A pass of its own, because a time clock's name must be compared with the names of all codes,
    // not just those reached so far.
    for (int code : general) readerNames.insert(*General(static_cast<uint8_t>(code)));
    for (int code : general) {
        const bool own = code == 12 || code == 13 || code == 14 || code == 27;
        // Compares two truth values, so it fails both when one of the four codes keeps the
        // reader's name and when any other code changes its name.
        EXPECT_EQ(*TimeClock(static_cast<uint8_t>(code)) != *General(static_cast<uint8_t>(code)), own) << code;
        if (own) {
            EXPECT_FALSE(readerNames.contains(*TimeClock(static_cast<uint8_t>(code)))) << code;
        }
    }
}

TEST(Catalogue, UnknownCodesShowTheirHexValue) {
    // The hex digits are lower case and padded to two places with a blank, not a zero: 5 gives "0x
    // 5" and 0xE5 gives "0xe5".
    const struct { const char* table; QString text; QString expected; } cases[] = {
        {"general 0xE5", ident::GeneralDeviceText(0xE5, false), "0xe5"},
        {"MTZ 0xE5", ident::MtzDeviceText(0xE5), "0xe5"},
        {"loader 0xE5", ident::LoaderDeviceText(0xE5), "0xe5"},
        {"general 5", ident::GeneralDeviceText(5, false), "0x 5"},  // 5 is an MTZ code only
        {"MTZ 4", ident::MtzDeviceText(4), "0x 4"},
        {"loader 0", ident::LoaderDeviceText(0), "0x 0"},
        {"general 255", ident::GeneralDeviceText(255, true), "0xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.table;
    // A code that has a name shows just the name. Code 5 fits here because the general table lacks
    // it.
    EXPECT_EQ(ident::MtzDeviceText(5), *ident::MtzDeviceName(5));
}

TEST(Catalogue, WindowMembersWriteTheDeviceFieldAndFollowTheSelectedFamily) {
    EnsureQtApp();
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped(&boxes);
    auto form = std::make_unique<TForm1>();

    // The item's index is the family number. CheckDevice looks at the selection when it is called,
    // so the same code 12 gives another name after the switch to 39.
    form->rgModelSelect->SetItemIndex(37);
    form->CheckDevice(12);
    EXPECT_EQ(form->LabeledEdit1->Text(), *ident::GeneralDeviceName(12, true));
    form->rgModelSelect->SetItemIndex(39);
    form->CheckDevice(12);
    EXPECT_EQ(form->LabeledEdit1->Text(), *ident::GeneralDeviceName(12, false));
    // Without this the two checks above would prove nothing about the family, since they would
    // also pass if both names were the same.
    EXPECT_NE(*ident::GeneralDeviceName(12, true), *ident::GeneralDeviceName(12, false));

    // Each call replaces the field's text. Code 4 is unknown to the MTZ table, and the final check
    // on the boxes shows that this raises no message.
    form->Check_MTZ_Device(4);
    EXPECT_EQ(form->LabeledEdit1->Text(), "0x 4");
    form->CheckLoaderDevice(0xD1);
    EXPECT_EQ(form->LabeledEdit1->Text(), *ident::LoaderDeviceName(0xD1));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(ModelCheck, LoaderFamiliesAcceptTheirOwnCodesOnly) {
    // The loader table's keys are the accepted codes of all families, plus two codes
    // that belong to no checked family.
    std::set<int> accepted = {0x03, 0x19};
    // Families without a check give a null pointer and add nothing to the set.
    for (int model = 0; model < 43; ++model)
        if (const auto* codes = ident::ExpectedTypeCodes(model)) accepted.insert(codes->begin(), codes->end());
    EXPECT_EQ(accepted, KeysOf(ident::LoaderDeviceName));

    // A code has to fit its own family, not just the loader table: 0xA2 is accepted for 12 but
    // refused for 11, and 0x11 has a loader name yet is refused for 30.
    const struct { int model; uint8_t code; bool accepted; } cases[] = {
        {11, 0xB1, true},  {11, 0xA2, false}, {12, 0xA2, true}, {10, 0x04, true}, {35, 0xD1, true},
        {30, 0x14, true},  {30, 0x11, false}, {38, 0x08, true}, {29, 0xA6, true}, {31, 0x23, true},
        {10, 0x00, false},  // no answer: ReadVersion gave 0
        {21, 0x00, true},  {23, 0x7E, true},  // families without a check
    };
    // The cast prints the code as a number; a uint8_t would come out as a character.
    for (const auto& c : cases)
        EXPECT_EQ(ident::DeviceTypeAccepted(c.model, c.code), c.accepted) << c.model << " " << int(c.code);
    // Null means that nothing is checked, so DeviceTypeAccepted lets any code of the table above
    // through for 21 and 23, even 0.
    EXPECT_EQ(ident::ExpectedTypeCodes(21), nullptr);
    EXPECT_EQ(ident::ExpectedTypeCodes(23), nullptr);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(ident::ExpectedTypeCodes(31), nullptr);
    EXPECT_EQ(ident::ExpectedTypeCodes(31)->size(), 6u);
}
