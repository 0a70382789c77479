// Firmware image files: the kind told from the name, Intel HEX records and their end
// rules, the size limits of each reader, the mark block and its ISP area, the cut at
// the erased tail, the dispatcher's file check, the firmware code block, model 42's
// name record and the "Select File" button.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

#include "app/TForm1.h"
#include "isp/EndMark.h"
#include "isp/FirmwareCode.h"
#include "isp/ImageKind.h"
#include "isp/IntelHex.h"
#include "isp/MarkBlock.h"
#include "isp/NameRecord.h"
#include "support/QtApp.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TOpenDialog.h"
#include "toolkit/TRadioGroup.h"

namespace {
using Bytes = std::vector<uint8_t>;

// One Intel HEX record with its checksum, upper-case digits.
std::string HexRecord(uint8_t type, uint16_t address, const Bytes& data) {
    // Field order is count, address high byte, address low byte, type, then the data. The count is
    // cast to one byte, so data longer than 255 bytes would get a wrong count.
    Bytes fields = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                    static_cast<uint8_t>(address), type};
    fields.insert(fields.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : fields) sum = static_cast<uint8_t>(sum + b);
    // Two's complement of the sum, so that the record's bytes add up to 0 modulo 256. For address
    // 0x0010 with data 1, 2, 3, 4 the sum is 0x1E and the checksum 0xE2, giving
    // ":0400100001020304E2". A sum of 0 gives 256, which the cast turns back into 0.
    fields.push_back(static_cast<uint8_t>(256 - sum));
    std::string out = ":";
    // Room for two digits and the terminating zero that snprintf writes.
    char two[3];
    for (uint8_t b : fields) {
        std::snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out;
}
// Count 0, address 0, type 1: the sum is 1, hence the checksum 0xFF. It carries no line end, so
// the tests add their own where they need one.
const std::string kEof = ":00000001FF";

// Data records covering 0x0000..0x00FF, 16 bytes each; no byte is 0xFF.
std::string FirstPageHex() {
    std::string text;
    for (int a = 0; a < 0x100; a += 16) {
        Bytes d;
        // The mask keeps each value below 0x80, so the pattern restarts at address 0x80 and
        // address 0xFF holds 0x7F. Without it the last byte would be 0xFF and join the erased area
        // that starts at 0x100.
        for (int i = 0; i < 16; ++i) d.push_back(static_cast<uint8_t>((a + i) & 0x7F));
        text += HexRecord(0, static_cast<uint16_t>(a), d) + "\r\n";
    }
    return text;
}

// Parentheses choose the constructor taking a count and a value; braces would choose the one that
// takes a list of elements.
Bytes Filled(size_t n, uint8_t value) { return Bytes(n, value); }

// Taken from the constants in MarkBlock.h, so the test images follow the mark if it is changed
// there.
Bytes MarkBytes() { return Bytes(kFileMark, kFileMark + kFileMarkLength); }

// A tag-5 item: ISP area address and size, most significant byte first.
Bytes IspItem(uint32_t address, uint32_t size) {
    // The second byte is the length of the value, two numbers of four bytes. IspItem(0x100,
    // 0x20000) yields 05 08 00 00 01 00 00 02 00 00.
    Bytes b = {5, 8};
    for (uint32_t v : {address, size})
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
    return b;
}

// Lets a test image be written as a row of parts, with a braced list such as {3, 1, 0x42} becoming
// a Bytes of its own.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each test gets a fresh form, a temporary folder and recorded message boxes in place of real
// ones. The order of the fields matters: scoped takes the address of boxes, and since members are
// destroyed in reverse, the form goes first, while the box service is still in place.
class ImageFiles : public testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before a widget is created, so this has to come before
        // the form.
        EnsureQtApp();
        ASSERT_TRUE(dir.isValid());
        form = std::make_unique<TForm1>();
    }
    QString Write(const QString& name, const Bytes& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        // EXPECT rather than ASSERT, because ASSERT leaves the function with a plain return, which
        // does not compile where a value is returned. Truncating matters since several cases reuse
        // one name with different sizes. The file is flushed and closed when f goes out of scope,
        // before the caller reads it.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }
    QString WriteText(const QString& name, const std::string& text) {
        return Write(name, Bytes(text.begin(), text.end()));
    }
    // The model number is the index of the item in the radio group, so a changed order of items
    // would change which model these tests select.
    void SelectModel(int model) { form->rgModelSelect->SetItemIndex(model); }
    QStringList Boxes() const { return boxes.Lines(); }

    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    std::unique_ptr<TForm1> form;
};
}  // namespace

// The match runs over the whole path, folders included, and needs the dot: "/data/old.hex/fw.bin"
// counts as Intel HEX, "fwhex" as binary. Unmatched names, the empty one among them, fall to
// Binary.
TEST(ImageKind, TheNameDecidesTheReader) {
    struct Case { const char* name; ImageKind kind; };
    const Case cases[] = {
        {"fw.hex", ImageKind::IntelHex},
        {"FW.HEX", ImageKind::IntelHex},
        {"fw.Hex", ImageKind::IntelHex},
        {"fw.HEX.bin", ImageKind::IntelHex},        // containment, and HEX is tested first
        {"/data/old.hex/fw.bin", ImageKind::IntelHex},
        {"fw.hEx", ImageKind::Binary},              // only three spellings count
        {"fw.ROM", ImageKind::Rom},
        {"fw.rom", ImageKind::Rom},
        {"fw.Rom", ImageKind::Rom},
        {"fw.rOM", ImageKind::Binary},
        {"fw.bin", ImageKind::Binary},
        {"fwhex", ImageKind::Binary},
        {"", ImageKind::Binary},
    };
    for (const Case& c : cases) EXPECT_EQ(ImageKindOf(c.name), c.kind) << c.name;
}

// An invalid digit counts as zero without spoiling its partner, so 'g','7' gives 0x07. The
// characters ':' and 'G' sit directly behind '9' and 'F' in ASCII and catch a range check that is
// off by one.
TEST(IntelHex, HexPairToByteTakesEitherCaseAndReadsOthersAsZero) {
    struct Case { char high, low; uint8_t value; };
    const Case cases[] = {
        {'g', '7', 0x07}, {'a', 'F', 0xAF}, {'F', 'f', 0xFF}, {'0', '9', 0x09},
        {'9', 'A', 0x9A}, {' ', ':', 0x00}, {'G', 'z', 0x00}, {'\0', '1', 0x01},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HexPairToByte(c.high, c.low), c.value) << c.high << c.low;
}

// Both rules refuse a wrong checksum or a malformed token. They part on extended-address records
// and on end records with data: Upload refuses the file, while Conversion stops there and reports
// success with what it has read so far.
TEST(IntelHex, RecordsAndTheTwoEndRules) {
    struct Case {
        const char* what;
        std::string text;
        HexEndRule rule;
        bool ok;
        std::vector<std::pair<size_t, uint8_t>> expect;  // image address -> byte
    };
    const std::string data10 = HexRecord(0, 0x0010, {1, 2, 3, 4});
    const std::string data20 = HexRecord(0, 0x0020, {0xAA});
    const std::string extLinear = HexRecord(4, 0, {0x00, 0x01});
    const std::string extSegment = HexRecord(2, 0, {0x10, 0x00});
    std::string lower = data10;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::string badSum = data10;
    // Changes the last checksum digit into another valid digit, so the record fails by its sum and
    // not by its syntax.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    // 34 data bytes make the longest record allowed: one colon plus two digits for each of 4 + 34
    // + 1 bytes is 79 characters. The values run from 0x40 to 0x61, which the table checks at
    // 0x100 and 0x121.
    Bytes d34(34);
    for (size_t i = 0; i < d34.size(); ++i) d34[i] = static_cast<uint8_t>(0x40 + i);
    const std::string longest = HexRecord(0, 0x0100, d34);   // 79 characters
    const std::string tooLong = longest + "0";                // 80 characters
    // Cuts off the last data byte and the checksum: the count still says 4, but three data bytes
    // are left.
    const std::string shortRecord = data10.substr(0, data10.size() - 4);

    const Case cases[] = {
        {"data and end record", data10 + "\n" + kEof + "\n", HexEndRule::Upload, true,
         {{0x0F, 0xFF}, {0x10, 1}, {0x13, 4}, {0x14, 0xFF}}},
        {"no end record: the end of the file ends it", data10 + "\n", HexEndRule::Upload, true, {{0x10, 1}}},
        {"blanks, tabs and CR LF separate records", " \t" + data10 + "\r\n\t" + data20, HexEndRule::Upload, true,
         {{0x10, 1}, {0x20, 0xAA}}},
        {"lower-case digits", lower + "\n" + kEof, HexEndRule::Upload, true, {{0x13, 4}}},
        {"records behind the end record are not read", data10 + "\n" + kEof + "\n" + data20, HexEndRule::Upload,
         true, {{0x20, 0xFF}}},
        {"empty file", "", HexEndRule::Upload, true, {{0, 0xFF}, {0xFFFF, 0xFF}}},
        {"extended linear address: upload refuses", data10 + "\n" + extLinear + "\n" + data20, HexEndRule::Upload,
         false, {}},
        {"extended segment address: upload refuses", extSegment, HexEndRule::Upload, false, {}},
        {"end record with data: upload refuses", HexRecord(1, 0, {0x00}), HexEndRule::Upload, false, {}},
        {"extended address ends the conversion", data10 + "\n" + extLinear + "\n" + data20,
         HexEndRule::Conversion, true, {{0x10, 1}, {0x20, 0xFF}}},
        {"end record with data ends the conversion", HexRecord(1, 0, {0x00}) + "\n" + data20,
         HexEndRule::Conversion, true, {{0x20, 0xFF}}},
        {"wrong checksum", badSum, HexEndRule::Upload, false, {}},
        {"wrong checksum, conversion", badSum, HexEndRule::Conversion, false, {}},
        {"token without a colon", "10" + data10.substr(1), HexEndRule::Upload, false, {}},
        {"stray word between records", data10 + "\nend\n" + kEof, HexEndRule::Conversion, false, {}},
        {"record shorter than its count", shortRecord, HexEndRule::Upload, false, {}},
        {"record of 34 bytes, 79 characters", longest, HexEndRule::Upload, true, {{0x100, 0x40}, {0x121, 0x61}}},
        {"token of 80 characters", tooLong, HexEndRule::Upload, false, {}},
        {"data beyond 0xFFFF are dropped", HexRecord(0, 0xFFFE, {9, 8, 7, 6}), HexEndRule::Upload, true,
         {{0xFFFE, 9}, {0xFFFF, 8}, {0x0000, 0xFF}, {0x0001, 0xFF}}},
    };
    // Ties the hand-made 79-character record to the reader's limit. If the constant changes, this
    // fails first and shows that the two length cases must be rebuilt.
    ASSERT_EQ(longest.size(), kHexMaxTokenLength);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray text = QByteArray::fromStdString(c.text);
        // QBuffer works on the array it is given and does not copy it, so text has to outlive
        // file.
        QBuffer file(&text);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Filled with 0xFF, the erased state, so an address that no record covers can be told from
        // one that was written. The expectations use this for the neighbours of a record (0x0F and
        // 0x14) and for data past 0xFFFF, which must not wrap round to address 0.
        Bytes image(kHexImageSize, 0xFF);
        EXPECT_EQ(ReadIntelHex(file, image.data(), c.rule), c.ok);
        for (const auto& [address, value] : c.expect) EXPECT_EQ(image.at(address), value) << "at " << address;
    }
}

// The limits are 69632 (68 * 1024) for models 0 and 42, 524288 (512 * 1024) for 10 and 38, and
// 1048576 (1024 * 1024) for 39 and 40. Each is tried at the exact limit or one byte above it. A
// missing file gives a different text and icon for a HEX name than for a binary one.
TEST_F(ImageFiles, LoadImageLimitsByModelAndItsMessages) {
    struct Case {
        int model;
        const char* name;
        size_t size;         // bytes written; SIZE_MAX: no file
        const char* message; // nullptr: loads
        MsgIcon icon;
    };
    constexpr size_t none = SIZE_MAX;
    const Case cases[] = {
        {0, "a.bin", 69632, nullptr, MsgIcon::None},
        {0, "a.bin", 69633, "File size over 68K byte", MsgIcon::Error},
        {42, "a.rom", 69633, "File size over 68K byte", MsgIcon::Error},
        {0, "a.ROM", 65536, nullptr, MsgIcon::None},
        {10, "a.bin", 524288, nullptr, MsgIcon::None},
        {38, "a.bin", 524289, "File size over 512K byte", MsgIcon::Error},
        {39, "a.bin", 1048576, nullptr, MsgIcon::None},
        {40, "a.bin", 1048577, "File size over 1024K byte", MsgIcon::Error},
        {0, "empty.bin", 0, nullptr, MsgIcon::None},
        {0, "missing.bin", none, "open file error", MsgIcon::Error},
        {0, "missing.hex", none, "File Open Error !", MsgIcon::Warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("model %1, %2, %3 bytes").arg(c.model).arg(c.name).arg(c.size).toStdString());
        boxes.Clear();
        QString path = dir.filePath(c.name);
        if (c.size != none) {
            Bytes bytes(c.size);
            // 13 is odd, so the values within 256 consecutive bytes are all different and a load
            // shifted by a few bytes shows. The non-empty sizes that load are multiples of 256, so
            // their last byte is 255 * 13 modulo 256, or 0xF3.
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
            path = Write(c.name, bytes);
        }
        form->Edit1->setText(path);
        // An impossible length as a marker: a successful load must replace it, even with 0 for the
        // empty file, and a refused one must leave it alone.
        form->ImageLength = -5;
        const bool loaded = form->LoadImage(c.model);
        if (!c.message) {
            EXPECT_TRUE(loaded);
            EXPECT_TRUE(boxes.shown.empty()) << Boxes().join('\n').toStdString();
            ASSERT_EQ(form->ImageLength, static_cast<int32_t>(c.size));
            // With size 0 the index c.size - 1 would wrap round to the largest size_t.
            if (c.size > 0) {
                EXPECT_EQ(form->ImageBuffer[c.size - 1], static_cast<uint8_t>((c.size - 1) * 13));
            }
        } else {
            EXPECT_FALSE(loaded);
            // Fatal on purpose: the lines below index the first box, which must exist.
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].text, c.message);
            EXPECT_EQ(boxes.shown[0].caption, "ERROR");
            EXPECT_EQ(boxes.shown[0].icon, c.icon);
            EXPECT_EQ(form->ImageLength, -5);
        }
    }
    // A folder is not an image.
    boxes.Clear();
    form->Edit1->setText(dir.path());
    EXPECT_FALSE(form->LoadImage(0));
    EXPECT_EQ(Boxes(), QStringList{"ERROR: open file error"});
}

TEST_F(ImageFiles, AHexImageIsSixtyFourKiBAndItsErasedTailIsCut) {
    // Named like a binary file, yet read as Intel HEX.
    form->Edit1->setText(WriteText("fw.HEX.bin", FirstPageHex() + kEof + "\r\n"));
    ASSERT_TRUE(form->LoadImage(0));
    EXPECT_TRUE(boxes.shown.empty());
    // The length is the full 64 KiB address range although the records fill just 256 bytes; the
    // rest stays 0xFF.
    ASSERT_EQ(form->ImageLength, 65536);
    EXPECT_EQ(form->ImageBuffer[0x00], 0x00);
    EXPECT_EQ(form->ImageBuffer[0xFF], 0x7F);
    EXPECT_TRUE(std::all_of(form->ImageBuffer.begin() + 0x100, form->ImageBuffer.end(), [](uint8_t b) { return b == 0xFF; }));

    // 32 bytes 0xFF from 0x100 end at 0x11F; outside the loader families that is too short.
    EXPECT_EQ(FindEndMark(form->ImageBuffer.data(), 65536, kEndMarkRun), 0x11Fu);
    // The run ends at 0x11F, which is 287 and so below the minimum of 1024. The refusal must leave
    // length as it was, not cut to 287.
    int32_t length = form->ImageLength;
    EXPECT_EQ(form->CheckEndMark(0, form->ImageBuffer.data(), &length), EndMarkResult::TooShort);
    EXPECT_EQ(length, 65536);
    EXPECT_EQ(Boxes(), QStringList{"Error: The file size< 1024 "});

    // An extended-address record makes the upload refuse the file.
    boxes.Clear();
    // A marker value again: the valid first page has been read by the time the extended-address
    // record turns up, yet the refused file must not change the length.
    form->ImageLength = 7;
    form->Edit1->setText(WriteText("ext.hex", FirstPageHex() + HexRecord(4, 0, {0, 1}) + "\n" + kEof));
    EXPECT_FALSE(form->LoadImage(0));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "File Length Error !");
    EXPECT_EQ(boxes.shown[0].caption, "ERROR");
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Warning);
    EXPECT_EQ(form->ImageLength, 7);
}

// The return value tells just whether the mark was found. Without a mark the outputs stay
// untouched; with a mark but no usable area item, address and size become 0. A hardware version
// read before the block breaks off is kept, as in the case that ends with 0x05.
TEST(MarkBlock, ItemsAreReadUpToTheIspArea) {
    struct Case {
        const char* what;
        Bytes data;
        bool found;
        uint32_t ispaddr, ispsize;   // expected (7 and 9: untouched)
        Bytes item;                  // expected start of the information item; empty: untouched
        uint8_t hardware;            // expected; 0x77: untouched
    };
    // The three bytes behind an information item are copied along with it, so tag1 with its 5
    // bytes gives a stored length of 8. If the data end before those three bytes, the block is
    // refused.
    const Bytes tag1 = {1, 3, 'Q', 'J', 'R'};
    const Bytes afterItem = {0xA1, 0xA2, 0xA3};
    // Tag, length and 27 value bytes make 29, and the three bytes behind bring it to 32, the
    // largest that is accepted. The 28-byte value below comes to 33 and is refused.
    Bytes item27 = {1, 27};
    for (uint8_t i = 0; i < 27; ++i) item27.push_back(static_cast<uint8_t>('a' + i % 26));
    Bytes item28 = {1, 28};
    // The new size counts the tag and length bytes too: 2 + 28.
    item28.resize(30, 'z');
    const Case cases[] = {
        {"no mark", Cat({Filled(64, 0x11), IspItem(1, 2)}), false, 7, 9, {}, 0x77},
        {"information item, hardware version, area",
         Cat({Filled(5, 0), MarkBytes(), tag1, afterItem, {3, 1, 0x42}, IspItem(0x100, 0x20000)}), true, 0x100,
         0x20000, Cat({tag1, afterItem}), 0x42},
        {"fillers, reserved and one-byte items are stepped over",
         Cat({MarkBytes(), {0x00, 0x06, 0xFF}, {2, 3, 5, 5, 5}, {4, 1, 5}, IspItem(0, 0x400)}), true, 0, 0x400, {},
         0x77},
        {"a reserved item hides a tag-5 byte in its value",
         Cat({MarkBytes(), {2, 10}, IspItem(9, 9), IspItem(0, 0x800)}), true, 0, 0x800, {}, 0x77},
        {"only the first of two marks",
         Cat({MarkBytes(), {3, 1, 0x01}, IspItem(0, 0x10), MarkBytes(), {3, 1, 0x02}, IspItem(0, 0x20)}), true, 0,
         0x10, {}, 0x01},
        {"largest information item", Cat({MarkBytes(), item27, afterItem, IspItem(0, 1)}), true, 0, 1,
         Cat({item27, afterItem}), 0x77},
        {"information item too long for the start step: block refused",
         Cat({MarkBytes(), item28, afterItem, IspItem(0, 1)}), true, 0, 0, {}, 0x77},
        {"mark at the very end", Cat({Filled(3, 1), MarkBytes()}), true, 0, 0, {}, 0x77},
        {"block ends without an area", Cat({MarkBytes(), {3, 1, 0x05}, {0x00, 0x00}}), true, 0, 0, {}, 0x05},
        {"area item cut short", Cat({MarkBytes(), {5, 8, 0, 0, 1, 0, 0}}), true, 0, 0, {}, 0x77},
        {"item running past the data", Cat({MarkBytes(), {2, 200, 5, 8, 0, 0, 0, 0, 0, 0, 0, 1}}), true, 0, 0, {},
         0x77},
        {"information item without its three bytes behind", Cat({MarkBytes(), tag1, {0xA1}}), true, 0, 0, {}, 0x77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t item[kFileInfoItemSize];
        // 0xEE marks bytes that were not written. In the same way 7 and 9 for address and size
        // tell "left alone" from "set to 0", which are different results here.
        std::fill(std::begin(item), std::end(item), uint8_t{0xEE});
        uint8_t itemLength = 0xEE, hardware = 0x77;
        uint32_t ispaddr = 7, ispsize = 9;
        EXPECT_EQ(DecodeMarkBlock(c.data.data(), c.data.size(), {item, &itemLength, &hardware}, &ispaddr, &ispsize),
                  c.found);
        EXPECT_EQ(ispaddr, c.ispaddr);
        EXPECT_EQ(ispsize, c.ispsize);
        EXPECT_EQ(hardware, c.hardware);
        if (c.item.empty()) {
            EXPECT_EQ(itemLength, 0xEE);
            EXPECT_EQ(item[0], 0xEE);
        } else {
            EXPECT_EQ(itemLength, c.item.size());
            EXPECT_EQ(Bytes(item, item + c.item.size()), c.item);
        }
    }
}

// With ispaddr 0 the area is the first ispsize bytes, capped at the image length. Otherwise it
// runs from ispaddr to the end and must fit into ispsize: 0x8000 - 0x100 = 0x7F00, so a size of
// 0x7F00 passes and 0x7EFF is refused. An empty area or a start at or past the end is refused as
// well.
TEST(MarkBlock, IspAreaRules) {
    struct Case { uint32_t length, ispaddr, ispsize; bool ok; uint32_t area; };
    const Case cases[] = {
        {0x8000, 0x100, 0x20000, true, 0x7F00},
        {0x8000, 0x100, 0x7F00, true, 0x7F00},   // fits exactly
        {0x8000, 0x100, 0x7EFF, false, 0},
        {0x8000, 0x100, 0x1000, false, 0},
        {0x8000, 0x8000, 0x20000, false, 0},     // starts at the end of the image
        {0x8000, 0xFFFFFFFF, 0xFFFFFFFF, false, 0},
        {0x8000, 0, 0x20000, true, 0x8000},      // at most the whole image
        {0x8000, 0, 0x400, true, 0x400},
        {0x8000, 0, 0, false, 0},
        {0, 0, 0x100, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t area = 0;
        EXPECT_EQ(IspAreaOf(c.length, c.ispaddr, c.ispsize, &area), c.ok)
            << std::hex << c.length << " " << c.ispaddr << " " << c.ispsize;
        if (c.ok) {
            EXPECT_EQ(area, c.area);
        }
    }
}

TEST_F(ImageFiles, SelectIspAreaMovesTheAreaOrAsks) {
    // A 0x8000-byte image whose mark block sits at 0x20; bytes count up from 0x100.
    auto image = [](uint32_t ispaddr, uint32_t ispsize) {
        Bytes b(0x8000);
        // Each value lasts 16 bytes, so index 0 holds 0x00 and index 0x100 holds 0x10. The first
        // byte therefore shows whether the area was moved to the front.
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i >> 4);
        const Bytes block = Cat({MarkBytes(), {3, 1, 0x09}, IspItem(ispaddr, ispsize)});
        // Overwrites bytes in place, so the image keeps its 0x8000 bytes. The block ends before
        // 0x100 and is left out when the area starts there.
        std::copy(block.begin(), block.end(), b.begin() + 0x20);
        return b;
    };
    struct Case {
        const char* what;
        Bytes data;
        std::deque<MsgResult> answers;
        IspAreaChoice choice;
        int32_t length;
        size_t firstByteFrom;   // original index of the new first byte
        QStringList shown;
    };
    const QString wrong = "WRONG: Can't find file mark !!! To continue ISP?";
    const QString areaError = "ERROR: ispaddr and ispsize error !!!";
    const Case cases[] = {
        {"area from 0x100 to the end", image(0x100, 0x20000), {}, IspAreaChoice::MarkArea, 0x7F00, 0x100, {}},
        {"area larger than ispsize", image(0x100, 0x1000), {}, IspAreaChoice::Stop, 0x8000, 0, {areaError}},
        {"first ispsize bytes, at most the image", image(0, 0x20000), {}, IspAreaChoice::MarkArea, 0x8000, 0, {}},
        {"empty area", image(0, 0), {}, IspAreaChoice::Stop, 0x8000, 0, {areaError}},
        {"no mark, go on", Bytes(0x8000, 0x33), {MsgResult::Yes}, IspAreaChoice::WholeImage, 0x8000, 0, {wrong}},
        {"no mark, stop", Bytes(0x8000, 0x33), {MsgResult::No}, IspAreaChoice::Stop, 0x8000, 0, {wrong}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.Clear();
        boxes.answers = c.answers;
        // A copy, because SelectIspArea moves bytes within the buffer it is given and the checks
        // compare against the original.
        Bytes data = c.data;
        int32_t length = static_cast<int32_t>(data.size());
        EXPECT_EQ(form->SelectIspArea(data.data(), &length), c.choice);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(data[0], c.data[c.firstByteFrom]);
        // Checks the far end of the move: with the area from 0x100, index 0x7EFF must hold the
        // byte from 0x7FFF, which is 0xFF. Had nothing moved, it would be 0xEF.
        EXPECT_EQ(data[static_cast<size_t>(length) - 1], c.data[c.firstByteFrom + static_cast<size_t>(length) - 1]);
        EXPECT_EQ(Boxes(), c.shown);
        if (!c.shown.isEmpty() && c.shown[0] == wrong) {
            EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::YesNo);
        }
    }
    // The value comes from the {3, 1, 0x09} item of the earlier images. The last two cases have no
    // mark and must not reset it.
    EXPECT_EQ(form->FileHardwareVersion, 0x09);
}

// Outside the loader families the image is cut at the first 32-byte run of 0xFF, and the new
// length is the index of the run's last byte, so 31 of the 32 are kept: 0x3000 + 31 = 0x301F.
// Without such a run the whole length stays. The loader families (10, 23 and 38 here) keep the
// whole image, but refuse one that is fully erased or not longer than 1024 bytes.
TEST(EndMark, TheRuleOfEachFamily) {
    struct Case {
        const char* what;
        int model;
        Bytes image;
        EndMarkResult result;
        size_t length;
    };
    // Code, a run of `run` bytes 0xFF at 0x3000, more code behind it.
    auto withRun = [](size_t run) {
        Bytes b(0x4000, 0x5A);
        std::fill_n(b.begin() + 0x3000, run, 0xFF);
        return b;
    };
    Bytes endsErased(0x800, 0x11);
    // Growing the vector appends 40 bytes of 0xFF and leaves the code in front alone. The cut
    // still comes after 31 of them, as the first 32 already form a run.
    endsErased.resize(0x800 + 40, 0xFF);
    const Case cases[] = {
        {"cut at the first 32-byte run", 0, withRun(32), EndMarkResult::Ok, 0x301F},
        {"a 31-byte run is no end mark", 0, withRun(31), EndMarkResult::Ok, 0x4000},
        {"model 35 follows the 32-byte rule", 35, withRun(32), EndMarkResult::Ok, 0x301F},
        {"erased tail", 42, endsErased, EndMarkResult::Ok, 0x800 + 31},
        {"1024 bytes before the run", 0, Cat({Filled(1024, 0), Filled(32, 0xFF)}), EndMarkResult::Ok, 1024 + 31},
        {"too short before the run", 0, Cat({Filled(992, 0), Filled(32, 0xFF)}), EndMarkResult::TooShort, 0},
        {"small image", 0, Filled(100, 0), EndMarkResult::TooShort, 0},
        {"loader family keeps the whole image", 10, withRun(64), EndMarkResult::Ok, 0x4000},
        {"loader family, all of 512 KiB erased", 38, Filled(524288, 0xFF), EndMarkResult::AllErased, 0},
        {"loader family, 1025 bytes", 23, Filled(1025, 0), EndMarkResult::Ok, 1025},
        {"loader family, 1024 bytes", 23, Filled(1024, 0), EndMarkResult::NoEndMark, 0},
        {"loader family, empty image", 10, {}, EndMarkResult::NoEndMark, 0},
        {"other family, empty image", 0, {}, EndMarkResult::TooShort, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A value no case expects, to show that a failed check leaves length unwritten. The limit
        // is tight: 992 + 31 = 1023 is too short, 1024 + 31 passes.
        size_t length = 12345;
        // For the empty images data() may be a null pointer, so the size has to be looked at
        // before a byte is read.
        EXPECT_EQ(CheckEndMarkRule(c.model, c.image.data(), c.image.size(), &length), c.result);
        EXPECT_EQ(length, c.result == EndMarkResult::Ok ? c.length : 12345u);
    }
    const uint8_t run[] = {0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF};
    // The zero at index 2 breaks the first run, so three in a row are complete at index 5. A run
    // that is not found, or one of length 0, returns the size of the data.
    EXPECT_EQ(FindEndMark(run, sizeof run, 3), 5u);
    EXPECT_EQ(FindEndMark(run, sizeof run, 4), sizeof run);
    EXPECT_EQ(FindEndMark(run, sizeof run, 0), sizeof run);
}

// Covers the three refusals of CheckEndMarkRule as the form reports them. The same 600 bytes give
// a different message for model 11, a loader family, than for model 0.
TEST_F(ImageFiles, CheckEndMarkShowsTheMessageOfEachFailure) {
    struct Case { int model; Bytes image; const char* line; };
    const Case cases[] = {
        {29, Filled(524288, 0xFF), "Error: The end mark ==0xff "},
        {11, Filled(600, 1), "Error: Can't Find 0xff mark"},
        {0, Filled(600, 1), "Error: The file size< 1024 "},
    };
    for (const Case& c : cases) {
        boxes.Clear();
        int32_t length = static_cast<int32_t>(c.image.size());
        EXPECT_NE(form->CheckEndMark(c.model, c.image.data(), &length), EndMarkResult::Ok);
        EXPECT_EQ(length, static_cast<int32_t>(c.image.size()));
        EXPECT_EQ(Boxes(), QStringList{c.line});
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
    }
}

// Result 0 means a mark block was found, 1 that the file is acceptable but has none, and -1 that
// it was refused with a box. The limits here are not those of LoadImage: model 10 stops at 262144
// bytes (256 * 1024) here, while LoadImage takes 524288 for it.
TEST_F(ImageFiles, CheckImageFileReadsTheBlockWithinTheLimit) {
    // The mark sits behind 300 other bytes, so the search has to go past the start of the file.
    const Bytes marked = Cat({Filled(300, 0x10), MarkBytes(), {3, 1, 0x24}, IspItem(0, 0x100)});
    struct Case {
        const char* what;
        int model;
        QString path;   // "" as typed; relative to the folder otherwise
        Bytes bytes;
        bool create;
        int result;
        QString line;
    };
    const Case cases[] = {
        {"empty name", 10, "", {}, false, -1, "ERROR: File name"},
        {"missing file: its name is the caption", 10, "nothing.bin", {}, false, -1, "@: open file error"},
        {"256 KiB for most loader families", 10, "a.bin", Filled(262144, 0), true, 1, ""},
        {"one byte over 256 KiB", 21, "a.bin", Filled(262145, 0), true, -1, "ERROR: File size over 256K byte"},
        {"512 KiB for model 38", 38, "a.bin", Filled(524288, 0), true, 1, ""},
        {"one byte over 512 KiB", 35, "a.bin", Filled(524289, 0), true, -1, "ERROR: File size over 512K byte"},
        {"a mark block", 10, "m.bin", marked, true, 0, ""},
        {"a HEX file is read as its text", 10, "m.hex", marked, true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.Clear();
        // Cleared for each case, so that a 0x24 found afterwards comes from this file and not from
        // an earlier one.
        form->FileHardwareVersion = 0;
        SelectModel(c.model);
        // An empty name must stay empty: joined to the folder it would name the folder itself and
        // miss the check for a blank name.
        const QString path = c.path.isEmpty() ? QString() : dir.filePath(c.path);
        if (c.create) Write(c.path, c.bytes);
        form->Edit1->setText(path);
        EXPECT_EQ(form->CheckImageFile(), c.result);
        QStringList expected;
        // The temporary folder's path is known only at run time, so '@' in the table stands for
        // the full path.
        if (!c.line.isEmpty()) expected << QString(c.line).replace("@", path);
        EXPECT_EQ(Boxes(), expected);
        EXPECT_EQ(form->FileHardwareVersion, c.result == 0 ? 0x24 : 0);
    }
}

TEST(FirmwareCode, TheBlockMasksTheCodeWithItsRandomBytes) {
    // 0xF5 is there to show the wrap-around: 0xF5 + 0x10 = 0x105 is stored as 0x05. The last four
    // bytes are combined by exclusive-or instead, so 0x05 becomes 0x15. With four zero bytes in
    // front, s is 0 and the code appears unchanged.
    const FirmwareCode k = {0x01, 0x02, 0x03, 0xF5, 0x05, 0x06, 0x07, 0x08};
    // s = 0xF0 + 0x20 = 0x10 (mod 256)
    EXPECT_EQ(BuildFirmwareCodeBlock(k, 0xF0, 0x20, 0xAB, 0xCD),
              (FirmwareCodeBlockBytes{0xAB, 0xCD, 0xF0, 0x20, 0x11, 0x12, 0x13, 0x05, 0x15, 0x16, 0x17, 0x18}));
    EXPECT_EQ(BuildFirmwareCodeBlock(k, 0, 0, 0, 0),
              (FirmwareCodeBlockBytes{0, 0, 0, 0, 0x01, 0x02, 0x03, 0xF5, 0x05, 0x06, 0x07, 0x08}));
}

TEST_F(ImageFiles, ReadFirmwareCodeFindsTheMarkerAndMasksTheCode) {
    const Bytes marker(kFirmwareCodeMarker, kFirmwareCodeMarker + kFirmwareCodeMarkerLength);
    const Bytes code = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    // What a block decodes to: bytes 4-7 less s, bytes 8-11 exclusive-or s.
    auto decode = [](const uint8_t* block) {
        // The sum of the third and fourth bytes is reduced to one byte, as in the block's
        // construction. The subtraction below wraps in the same way: 0x05 - 0x10 gives back 0xF5.
        const uint8_t s = static_cast<uint8_t>(block[2] + block[3]);
        Bytes k;
        for (int i = 0; i < 4; ++i) k.push_back(static_cast<uint8_t>(block[4 + i] - s));
        for (int i = 0; i < 4; ++i) k.push_back(static_cast<uint8_t>(block[8 + i] ^ s));
        return k;
    };
    struct Case { const char* what; Bytes file; bool found; };
    // The marker then starts at offset 65533, leaving its first three bytes in one chunk and the
    // rest in the next.
    Bytes straddling(65536 - 3, 0x00);   // the marker crosses the reader's 64 KiB chunks
    // The partial matches check that a broken-off candidate does not swallow the start of the real
    // marker. The last case is made of 0x48, the letter H, so each byte looks like a possible
    // beginning. A marker counts only with eight code bytes behind it.
    const Case cases[] = {
        {"marker behind an H", Cat({{'x', 'H'}, marker, code, {0xEE}}), true},
        {"marker behind a partial marker", Cat({{'H', '+', 'm', '@'}, marker, code}), true},
        {"marker at the start, code at the end", Cat({marker, code}), true},
        {"marker across a chunk boundary", Cat({straddling, marker, code}), true},
        {"the first marker counts", Cat({marker, code, marker, Filled(8, 0x99)}), true},
        {"file ends with three marker bytes", Cat({Filled(40, 0x22), {'H', '+', 'm'}}), false},
        {"code cut short", Cat({marker, {1, 2, 3, 4, 5}}), false},
        {"no marker", Filled(1000, 0x48), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Non-zero filling beforehand, because a failed search must clear the block to zeros and
        // not leave an older code in it.
        std::fill(std::begin(form->FirmwareCodeBlock), std::end(form->FirmwareCodeBlock), uint8_t{0x5A});
        form->Edit1->setText(Write("code.bin", c.file));
        EXPECT_EQ(form->ReadFirmwareCode(), c.found);
        if (c.found) {
            EXPECT_EQ(decode(form->FirmwareCodeBlock), code);
        } else {
            EXPECT_EQ(Bytes(std::begin(form->FirmwareCodeBlock), std::end(form->FirmwareCodeBlock)), Bytes(12, 0));
        }
    }
    // A missing file is reported by the return value alone; the check for boxes at the end covers
    // this call too.
    form->Edit1->setText(dir.filePath("none.bin"));
    EXPECT_FALSE(form->ReadFirmwareCode());

    // Two blocks from the same file differ, yet both carry the same code.
    form->Edit1->setText(Write("code.bin", Cat({marker, code})));
    ASSERT_TRUE(form->ReadFirmwareCode());
    const Bytes first(std::begin(form->FirmwareCodeBlock), std::end(form->FirmwareCodeBlock));
    ASSERT_TRUE(form->ReadFirmwareCode());
    const Bytes second(std::begin(form->FirmwareCodeBlock), std::end(form->FirmwareCodeBlock));
    // Rests on the leading bytes being drawn anew for each read; the same random bytes twice would
    // give the same block.
    EXPECT_NE(first, second);
    EXPECT_EQ(decode(first.data()), code);
    EXPECT_EQ(decode(second.data()), code);
    EXPECT_TRUE(boxes.shown.empty());
}

// The record is the length of the name, the name without its folder, the bytes 00 01, the image
// length with its low byte first, and the number of 512-byte blocks rounded up. For 1025 bytes
// that is 01 04 00 00 and then 03 00; for 1024 it is 00 04 00 00 and 02 00.
TEST_F(ImageFiles, NameRecordOfModel42) {
    struct Case {
        QString path;
        uint32_t imageLength;
        Bytes record;   // empty: refused
    };
    // 28 letters and ".bin" make 32 characters, the longest name accepted; the next one has 33 and
    // is refused.
    const QString name32 = QString(28, 'n') + ".bin";
    const QString name33 = QString(29, 'n') + ".bin";
    Bytes record32 = {32};
    for (QChar ch : name32) record32.push_back(static_cast<uint8_t>(ch.toLatin1()));
    record32.insert(record32.end(), {0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00});
    const Bytes ab = {'a', 'b', '.', 'b', 'i', 'n'};
    const Case cases[] = {
        {"C:\\fw\\ab.bin", 1025, Cat({{6}, ab, {0x00, 0x01, 0x01, 0x04, 0x00, 0x00, 0x03, 0x00}})},
        {"/home/tech/fw/ab.bin", 1024, Cat({{6}, ab, {0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x02, 0x00}})},
        {"ab.bin", 0, Cat({{6}, ab, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}})},
        {"/fw/" + name32, 512, record32},
        {"/fw/" + name33, 512, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        boxes.Clear();
        form->UploadFileName = "old.bin";
        form->Edit1->setText(c.path);
        // The leftover 0xEE shows that the record is replaced and not appended to.
        Bytes record = {0xEE};
        const int length = form->BuildNameRecord(c.imageLength, &record);
        if (c.record.empty()) {
            EXPECT_EQ(length, 0);
            EXPECT_EQ(Boxes(), QStringList{name33 + ": file name too long"});
            EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
            // No older name may go out with this image.
            EXPECT_TRUE(form->UploadFileName.isEmpty());
        } else {
            EXPECT_EQ(length, static_cast<int>(c.record.size()));
            EXPECT_EQ(record, c.record);
            // One byte for the name's length and eight behind the name make the 9. For "ab.bin"
            // that is 6 + 9 = 15.
            EXPECT_EQ(form->UploadFileName.size() + 9, static_cast<qsizetype>(c.record.size()));
            EXPECT_TRUE(boxes.shown.empty());
        }
    }
}

TEST_F(ImageFiles, SelectFilePutsTheChosenPathIntoEdit1) {
    ScriptedFileDialogs dialogs;
    ScopedFileDialogService scopedDialogs(&dialogs);
    // The answers are used in order, one for each opened dialog; nullopt stands for Cancel.
    dialogs.answers = {QString("/images/fw.hex"), std::nullopt};
    form->Edit1->setText("typed.bin");

    form->Button3->click();
    EXPECT_EQ(form->Edit1->text(), "/images/fw.hex");
    // Cancel leaves the path as it is.
    form->Button3->click();
    EXPECT_EQ(form->Edit1->text(), "/images/fw.hex");

    // Cancel still counts as a dialog that was opened, hence two entries. The size is checked
    // fatally because both are indexed below.
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_EQ(dialogs.asked[0].filter,
              "Binary file (*.BIN)|*.bin|Hex file (*.HEX)|*.hex|ROM file (*.ROM)|*.rom|All (*.*)|*.*");
    // The second time the dialog opens on the file chosen before.
    EXPECT_EQ(dialogs.asked[1].fileName, "/images/fw.hex");
    EXPECT_TRUE(boxes.shown.empty());
}

// Typing a path into Edit1 shows what the update would do with the file on the
// status bar; a path set by a program does not, nor one that names no file. No box.
TEST_F(ImageFiles, TypingAFileNameShowsItsSummaryOnTheStatusBar) {
    // Model 0 sets the limit of 69632 bytes, so 4096 bytes fit and the 70000 of the second file
    // are refused.
    SelectModel(0);
    Bytes code(4096);
    // 7 is odd, so 0xFF turns up once in 256 bytes and no 32-byte run of it arises. That is why
    // the summary reports a cut at the full 4096.
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 7 + 1);
    const QString fits = Write("fw.bin", code);
    const QString tooLarge = Write("big.bin", Bytes(70000, 0x11));

    // Qt's setText emits textChanged but not textEdited, so the status bar stays empty here. The
    // test emits textEdited itself to stand for typing.
    form->Edit1->setText(fits);
    EXPECT_EQ(form->StatusText(), "");

    emit form->Edit1->textEdited(fits);
    EXPECT_TRUE(form->StatusText().startsWith("fw.bin: BIN, 4096 bytes, no mark, cut 4096"))
        << form->StatusText().toStdString();

    form->Edit1->setText(tooLarge);
    emit form->Edit1->textEdited(tooLarge);
    EXPECT_TRUE(form->StatusText().startsWith("big.bin: BIN, 70000 bytes, refused: "))
        << form->StatusText().toStdString();

    // Naming no file must also clear the refusal still shown from the step before.
    form->Edit1->setText(fits + ".missing");
    emit form->Edit1->textEdited(fits + ".missing");
    EXPECT_EQ(form->StatusText(), "");
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('\n').toStdString();
}
