// What the update would make of an image file, told without a device: every value
// the report gives and the refusal the update would show, per kind of file
// and family.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <string>

#include "isp/ImageReport.h"
#include "support/Images.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the left part by value, so the caller's vector stays unchanged and can be used for several
// files.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An Intel HEX file of `data` at address 0, 32 bytes a record, then the end record.
Bytes HexFile(const Bytes& data) {
    // The address is written as four hex digits with no extended-address record, so the data must
    // not exceed 64 KiB.
    std::string text;
    for (size_t at = 0; at < data.size(); at += 32) {
        const size_t n = std::min<size_t>(32, data.size() - at);
        // The sum covers length, both address bytes and data. The record type is 00 here and adds
        // nothing.
        uint8_t sum = static_cast<uint8_t>(n + (at >> 8) + (at & 0xFF));
        char head[16];
        std::snprintf(head, sizeof head, ":%02X%04X00", static_cast<unsigned>(n), static_cast<unsigned>(at));
        text += head;
        for (size_t i = 0; i < n; ++i) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02X", data[at + i]);
            text += byte;
            sum = static_cast<uint8_t>(sum + data[at + i]);
        }
        char check[3];
        // The check byte is the two's complement of the sum, so that a whole record adds up to 0
        // modulo 256. The end record shows it: its bytes sum to 01, and -1 is FF.
        std::snprintf(check, sizeof check, "%02X", static_cast<uint8_t>(-sum));
        text += check;
        text += "\r\n";
    }
    text += ":00000001FF\r\n";
    return Bytes(text.begin(), text.end());
}

Bytes Erased(size_t n) { return Bytes(n, 0xFF); }

// The firmware-code marker with eight code bytes behind it.
Bytes FirmwareCodeBytes() {
    const std::string marker = "H+m@>1<:";
    Bytes b(marker.begin(), marker.end());
    for (uint8_t k = 1; k <= 8; ++k) b.push_back(k);
    return b;
}

// One file with the report expected for it. An empty info means that the item is not compared, not
// that the report has none; sizes of 0 mark values a refused file never got.
struct Case {
    const char* what;
    const char* name;
    Bytes file;
    int model;
    // expected
    ImageKind kind;
    uint32_t image;
    bool marked;
    uint8_t hardware;
    Bytes info;
    uint32_t ispAddress, ispSize;
    uint32_t cut;
    bool firmwareCode;
    uint32_t limit;
    bool fits;
    Bytes nameRecord;
    const char* refusal;  // "" when the update takes the file
    const char* caption;
};

}  // namespace

TEST(ImageReport, ReportsWhatTheUpdateWouldDo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Bytes info = {0x01, 0x02, 0x4B, 0x56};
    // Two items follow the mark: 01 02 4B 56, and the hardware item 03 01 03, whose last byte is
    // the version. The report is expected to give both back as one run of bytes.
    const Bytes marked = WithMark(Firmware(4000), Concat(info, HardwareItem(3)));
    // Behind the area the mark names, erased flash and a tail the upload never sends.
    const Bytes area = Concat(WithMark(Firmware(3000), HardwareItem(9), 2000), Firmware(500));
    // The area item by hand: it starts at 5000, past the end of the image.
    const std::string mark = "KKeellvvaarrNNTT";
    // The item's eight value bytes are two numbers, high byte first: address 00 00 13 88 = 5000
    // and size 16. The file has only 2000 + 16 + 10 = 2026 bytes, so the area lies wholly outside
    // it.
    const Bytes badArea = Concat(Concat(Firmware(2000), Bytes(mark.begin(), mark.end())),
                                 {0x05, 0x08, 0, 0, 0x13, 0x88, 0, 0, 0, 16});
    // The leading 8 is the length of the name fw42.bin. The size is stored low byte first, B8 0B
    // 00 00 = 0x0BB8 = 3000, the reverse of the byte order in the area item.
    const Bytes nameRecord42 = Concat({8, 'f', 'w', '4', '2', '.', 'b', 'i', 'n', 0, 1},
                                      {0xB8, 0x0B, 0, 0, 6, 0});  // 3000 bytes in 6 blocks
    // Without a mark the cut falls 31 bytes into the erased run: 2000 + 31 = 2031, and 2048 + 31 =
    // 2079 for the HEX file. With a mark the area's size is the cut. The limits are 68 * 1024 =
    // 69632 and, for the loader family, 256 * 1024 = 262144. An oversized file reports image size
    // 0, whereas the one that is too short keeps its 540 and loses only the cut.
    const Case cases[] = {
        {"BIN with a mark", "marked.bin", marked, 0, ImageKind::Binary, uint32_t(marked.size()), true, 3,
         {0x01, 0x02, 0x4B, 0x56, 0x03, 0x01, 0x03}, 0, 4000, 4000, false, 69632, true, {}, "", ""},
        {"the mark's ISP area is what is sent", "area.bin", area, 0, ImageKind::Binary, uint32_t(area.size()), true,
         9, {}, 0, 2000, 2000, false, 69632, true, {}, "", ""},
        {"BIN without a mark, cut at its erased tail", "plain.BIN",
         Concat(Concat(Firmware(2000), Erased(64)), Firmware(100)), 0, ImageKind::Binary, 2164, false, 0, {}, 0, 0, 2031,
         false, 69632, true, {}, "", ""},
        {"HEX: a 64 KiB image, erased where the file has no data", "fw.hex", HexFile(Firmware(2048)), 0,
         ImageKind::IntelHex, 65536, false, 0, {}, 0, 0, 2048 + 31, false, 69632, true, {}, "", ""},
        {"exactly the family's limit", "full.bin", Firmware(69632), 0, ImageKind::Binary, 69632, false, 0, {}, 0, 0,
         69632, false, 69632, true, {}, "", ""},
        {"one byte over the family's limit", "big.bin", Firmware(69633), 0, ImageKind::Binary, 0, false, 0, {}, 0, 0, 0,
         false, 69632, false, {}, "File size over 68K byte", "ERROR"},
        {"too short before its erased tail", "short.rom", Concat(Firmware(500), Erased(40)), 0, ImageKind::Rom, 540,
         false, 0, {}, 0, 0, 0, false, 69632, true, {}, "The file size< 1024 ", "Error"},
        {"an ISP area beyond the image", "badarea.bin", badArea, 0, ImageKind::Binary, uint32_t(badArea.size()), true,
         0, {}, 5000, 16, 0, false, 69632, true, {}, "ispaddr and ispsize error !!!", "ERROR"},
        {"model 42 files the image under its name", "fw42.bin", Firmware(3000), 42, ImageKind::Binary, 3000, false,
         0, {}, 0, 0, 3000, false, 69632, true, nameRecord42, "", ""},
        {"a loader family without the firmware code its loader needs", "ld.bin", Firmware(300000), 30,
         ImageKind::Binary, 0, false, 0, {}, 0, 0, 0, false, 262144, false, {}, "File Error!", "Error"},
        // With the code, the loader family's own file check refuses the size.
        {"a loader family's file over its check's limit", "ld2.bin", Concat(FirmwareCodeBytes(), Firmware(300000)),
         30, ImageKind::Binary, 0, false, 0, {}, 0, 0, 0, true, 262144, false, {}, "File size over 256K byte", "ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = WriteBytesFile(dir.filePath(c.name), c.file);
        const ImageReport r = ReportImage(path, c.model);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.fileSize, c.file.size());
        // 64 hex digits, expected for refused files as well, since the digest is of the file and
        // not of the image.
        EXPECT_EQ(r.sha256.size(), 64);
        EXPECT_EQ(r.imageSize, c.image);
        EXPECT_EQ(r.marked, c.marked);
        EXPECT_EQ(r.hardwareVersion, c.hardware);
        // The area case has a hardware item but lists no info, so comparing an empty expectation
        // would fail there.
        if (!c.info.empty()) {
            EXPECT_EQ(r.infoItem, c.info);
        }
        EXPECT_EQ(r.ispAddress, c.ispAddress);
        EXPECT_EQ(r.ispSize, c.ispSize);
        EXPECT_EQ(r.cutLength, c.cut);
        EXPECT_EQ(r.firmwareCode, c.firmwareCode);
        EXPECT_EQ(r.limit, c.limit);
        EXPECT_EQ(r.fits, c.fits);
        EXPECT_EQ(r.nameRecord, c.nameRecord);
        // An assertion rather than an expectation, because the lines below dereference the refusal
        // and must not run when there is none.
        ASSERT_EQ(r.Accepted(), std::string(c.refusal).empty());
        if (!r.Accepted()) {
            EXPECT_EQ(r.refusal->text, c.refusal);
            EXPECT_EQ(r.refusal->caption, c.caption);
        }
    }
}

TEST(ImageReport, DigestSummaryAndAMissingFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Three bytes are also far below the 1024 minimum, yet the summary below names plain text: the
    // content is judged before the size.
    const QString abc = WriteBytesFile(dir.filePath("abc.bin"), {'a', 'b', 'c'});
    const ImageReport small = ReportImage(abc, 0);
    // The well-known SHA-256 test value for the message "abc".
    EXPECT_EQ(small.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(ImageReportSummary(abc, small).toStdString(),
              "abc.bin: BIN, 3 bytes, refused: File is not firmware (plain text) !!!");

    // 4029 is the 4000 firmware bytes, the 16-character mark, the 10-byte area item and the 3-byte
    // hardware item.
    const QString fw = WriteBytesFile(dir.filePath("fw.bin"), WithMark(Firmware(4000), HardwareItem(3)));
    EXPECT_EQ(ImageReportSummary(fw, ReportImage(fw, 0)).toStdString(),
              "fw.bin: BIN, 4029 bytes, mark HW 3, cut 4000, limit 69632");

    // A file that cannot be opened has no digest, unlike one that is read and then refused.
    const ImageReport missing = ReportImage(dir.filePath("none.bin"), 0);
    EXPECT_TRUE(missing.sha256.isEmpty());
    ASSERT_FALSE(missing.Accepted());
    EXPECT_EQ(missing.refusal->text, "open file error");
    EXPECT_FALSE(ReportImage(QString(), 0).Accepted());
}

// A file picked by mistake is told by its bytes whatever its name; firmware and an
// Intel HEX file (text by nature) are taken.
TEST(ImageReport, RefusesAFileThatIsPlainlyNoFirmware) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    // The 2000 firmware bytes behind the signature make the file long enough and keep it from
    // being plain text, so the signature alone decides the refusal.
    const auto signed_ = [](const std::string& signature) {
        return Concat(Bytes(signature.begin(), signature.end()), Firmware(2000));
    };
    // Tab, CR, LF and the two-byte UTF-8 character C3 A0 must still count as text. The notes alone
    // are well under 1024 bytes, so the notes.rom case also shows that the content is reported
    // ahead of the size.
    const std::string notes = "Kelvarn firmware V 1.05\r\n\tFixes the door relay \xc3\xa0 la minute.\r\n";
    struct ContentCase {
        const char* what;
        const char* name;
        Bytes file;
        const char* content;  // "" when the update takes the file
    };
    // A signature counts at the start of the file only: %PDF- at offset 2000 is accepted. A single
    // control byte 02 is enough to stop a file from being plain text. The gzip string is given its
    // length of 4 because its last byte is a zero, which would otherwise end it after three.
    const ContentCase cases[] = {
        {"release notes, UTF-8, tabs and line ends", "fw.bin", text(notes + std::string(2000, 'x')), "plain text"},
        {"a text file named as a ROM image", "notes.rom", text(notes), "plain text"},
        {"PNG", "fw.bin", signed_("\x89PNG\r\n\x1a\n"), "PNG picture"},
        {"JPEG", "fw.bin", signed_("\xff\xd8\xff\xe0"), "JPEG picture"},
        {"PDF", "fw.bin", signed_("%PDF-1.7\n"), "PDF document"},
        {"ZIP", "fw.bin", signed_("PK\x03\x04"), "ZIP archive"},
        {"gzip", "fw.bin", signed_(std::string("\x1f\x8b\x08\x00", 4)), "gzip archive"},
        {"firmware with a mark", "fw.bin", WithMark(Firmware(4000), HardwareItem(3)), ""},
        {"firmware that holds a signature further in", "fw.bin", Concat(Firmware(2000), signed_("%PDF-")), ""},
        {"text with one control byte is no plain text", "fw.bin", text(notes + '\x02' + std::string(2000, 'x')), ""},
        {"Intel HEX is text by nature", "fw.hex", HexFile(Firmware(2048)), ""},
    };
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = WriteBytesFile(dir.filePath(c.name), c.file);
        const ImageReport r = ReportImage(path, 0);
        if (std::string(c.content).empty()) {
            // The streamed text is evaluated only when the check fails, which is when a refusal
            // exists to be dereferenced.
            EXPECT_TRUE(r.Accepted()) << r.refusal->text.toStdString();
            continue;
        }
        ASSERT_FALSE(r.Accepted());
        EXPECT_EQ(r.refusal->text.toStdString(), "File is not firmware (" + std::string(c.content) + ") !!!");
        // The caption differs from the ERROR and Error of the size and area refusals, so it must
        // be matched exactly.
        EXPECT_EQ(r.refusal->caption, "WRONG");
        // Still told what it is: its size and digest.
        EXPECT_EQ(r.fileSize, c.file.size());
        EXPECT_EQ(r.sha256.size(), 64);
    }
}
