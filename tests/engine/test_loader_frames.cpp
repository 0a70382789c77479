// The boot-loader protocol's plain pieces: the four command frames in both
// layouts (decoded by the simulator's independent device-side parser), the block
// plan of a file, the reply check, progress, and the choice of loader file and of
// the update that follows it.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <numeric>
#include <vector>

#include "isp/LoaderFiles.h"
#include "isp/LoaderFrames.h"
#include "isp/LoaderReply.h"
#include "sim/Crc16Arc.h"
#include "sim/FrameCodec.h"
#include "sim/RequestParser.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Test data in which neighbouring bytes differ: 1, 8, 15 and so on, modulo 256 (i = 37 gives 260,
// stored as 4). Since 7 is odd, the pattern repeats only after 256 bytes, so a shift or a lost
// byte inside a block shows up.
Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

// framesFound tells a frame that was not recognised from one that was: parsed is left at its
// defaults when the parser finds nothing, so the count has to be checked before parsed is used.
struct Built {
    Bytes frame;
    sim::ParsedFrame parsed;
    size_t framesFound = 0;
};

// Feeds the frame to a new parser, so no bytes of an earlier frame can complete this one. More
// than one recognised frame shows in the count, though only the first is kept.
Built Decode(const uint8_t* frame, size_t length) {
    Built b;
    b.frame.assign(frame, frame + length);
    sim::RequestParser parser;
    auto frames = parser.FeedFrames(frame, length);
    b.framesFound = frames.size();
    if (!frames.empty()) b.parsed = frames[0];
    return b;
}

}  // namespace

TEST(LoaderFrames, EveryCommandInBothLayoutsAsTheDeviceDecodesIt) {
    const Bytes code = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Bytes full = Counting(512);
    // The data column is everything after the command byte, so for a block it includes the target
    // and the block number. length is the whole frame, start byte to last byte.
    struct Case {
        const char* name;
        LoaderFrameKind kind;
        std::function<size_t(uint8_t*, const LoaderFrameHeader&)> build;
        size_t length;
        bool longForm;
        uint8_t frameClass, command;
        Bytes data;
    };
    // The returned builder keeps only the pointer, so the array behind it must live until the
    // table has been walked; code does. A null pointer asks for the short form without a firmware
    // code.
    auto enter = [](const uint8_t* block) {
        return [block](uint8_t* out, const LoaderFrameHeader& h) { return BuildIspEnter(out, kLoaderFrameSize, h, block); };
    };
    // Captures by value: the temporary vectors made in the table are gone by the time the builder
    // runs, so each builder carries its own copy of the bytes.
    auto block = [](uint8_t target, uint32_t no, Bytes bytes) {
        return [=](uint8_t* out, const LoaderFrameHeader& h) {
            return BuildIspBlock(out, kLoaderFrameSize, h, target, no, bytes.data(), bytes.size());
        };
    };
    auto length = [](uint8_t target, uint32_t size) {
        return [=](uint8_t* out, const LoaderFrameHeader& h) { return BuildIspLength(out, kLoaderFrameSize, h, target, size); };
    };
    auto mode = [](uint8_t* out, const LoaderFrameHeader& h) { return BuildIspMode(out, kLoaderFrameSize, h); };
    // Takes the number as 16 bits, as the frame carries it, low byte first. Block 0x12345 is
    // therefore expected as 0x2345, in the bytes 0x45, 0x23.
    auto blockData = [](uint8_t target, uint16_t no, const Bytes& bytes) {
        Bytes d = {target, static_cast<uint8_t>(no), static_cast<uint8_t>(no >> 8)};
        d.insert(d.end(), bytes.begin(), bytes.end());
        return d;
    };
    Bytes longEnter = {0x05};
    longEnter.insert(longEnter.end(), code.begin(), code.end());
    const auto N = LoaderFrameKind::Narrow;
    const auto W = LoaderFrameKind::Wide;
    // A short narrow frame is 11 bytes plus data, a wide one 13, and the long form adds 2. A full
    // block has 512 + 3 data bytes: 528 narrow, 530 wide. L also counts the command byte, so 251
    // block bytes give 1 + 3 + 251 = 255, the last value that fits the short form, and 252 give
    // 256.
    const Case cases[] = {
        {"IspEnter narrow", N, enter(nullptr), 12, false, 0x14, 0x03, {0x03}},
        {"IspEnter wide", W, enter(nullptr), 14, false, 0x14, 0x03, {0x03}},
        {"IspEnter long", W, enter(code.data()), 26, false, 0x14, 0x03, longEnter},
        {"IspLength narrow", N, length(2, 0x12345678), 16, false, 0x14, 0x05, {2, 0x78, 0x56, 0x34, 0x12}},
        {"IspLength wide", W, length(1, 262144), 18, false, 0x14, 0x05, {1, 0x00, 0x00, 0x04, 0x00}},
        {"IspMode narrow", N, mode, 12, false, 0x02, 0x65, {0x00}},
        {"IspMode wide", W, mode, 14, false, 0x02, 0x65, {0x00}},
        {"full block narrow", N, block(2, 5, full), 528, true, 0x14, 0x04, blockData(2, 5, full)},
        {"full block wide", W, block(1, 0x12345, full), 530, true, 0x14, 0x04, blockData(1, 0x2345, full)},
        {"empty last block", W, block(2, 3, {}), 16, false, 0x14, 0x04, blockData(2, 3, {})},
        {"251 bytes: L 255, short", W, block(2, 0, Counting(251)), 267, false, 0x14, 0x04, blockData(2, 0, Counting(251))},
        {"252 bytes: L 256, long", W, block(2, 0, Counting(252)), 270, true, 0x14, 0x04, blockData(2, 0, Counting(252))},
        {"496 bytes: L 500, long", N, block(2, 63, Counting(496)), 512, true, 0x14, 0x04, blockData(2, 63, Counting(496))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[kLoaderFrameSize];
        // The packet number and address differ from each other and from the other fields, so a
        // field written to the wrong place cannot pass by chance.
        const LoaderFrameHeader header{c.kind, 0xA7, 44};
        const size_t n = c.build(out, header);
        // Stops the row on a wrong length, because the next line hands exactly n bytes of the
        // buffer to the parser.
        ASSERT_EQ(n, c.length);
        const Built b = Decode(out, n);
        ASSERT_EQ(b.framesFound, 1u);
        const sim::Request& r = b.parsed.request;
        EXPECT_TRUE(b.parsed.crcOk);
        EXPECT_EQ(r.kind, c.kind == N ? sim::FrameKind::Narrow : sim::FrameKind::Wide);
        EXPECT_EQ(r.packet, 0xA7);
        EXPECT_EQ(r.address, 44u);  // the higher address bytes are 0
        EXPECT_EQ(r.command, c.frameClass);
        EXPECT_EQ(r.sub, c.command);
        EXPECT_EQ(r.data, c.data);
        // The length field: its form, and the long form's check byte.
        const size_t lengthAt = c.kind == N ? 6 : 8;
        // The command byte is counted in L along with the data, but the parser reports it apart as
        // sub; hence the added 1.
        const size_t L = c.data.size() + 1;
        if (c.longForm) {
            EXPECT_EQ(out[lengthAt], 0x00);
            EXPECT_EQ(out[lengthAt + 1] | (out[lengthAt + 2] << 8), static_cast<int>(L));
            // For a full block L is 516, or 0x0204: 0x04 ^ 0x02 is 0x06, whose complement is the
            // check byte 0xF9. The cast drops the upper bits that integer promotion sets in the
            // complement.
            EXPECT_EQ(out[lengthAt - 1], static_cast<uint8_t>(~(out[lengthAt + 1] ^ out[lengthAt + 2])));
        } else {
            EXPECT_EQ(out[lengthAt], L);
            EXPECT_EQ(out[lengthAt - 1], static_cast<uint8_t>(~L));
        }
    }
}

TEST(LoaderFrames, FullBlockCarriesTheFixedLengthBytes) {
    const Bytes full = Counting(512);
    uint8_t out[kLoaderFrameSize];
    // Pins down the check byte, the 0x00 that marks the long form, and 516 with its low byte
    // first. The expected bytes are literals, so an error shared by the builder and the
    // simulator's parser would still be caught.
    const size_t n = BuildIspBlock(out, sizeof out, {LoaderFrameKind::Wide, 1, 1}, 2, 0, full.data(), full.size());
    ASSERT_EQ(n, 530u);
    EXPECT_EQ(Bytes(out + 7, out + 11), (Bytes{0xF9, 0x00, 0x04, 0x02}));
}

TEST(LoaderFrames, ExactBytesOfTheShortIspEnter) {
    uint8_t out[kLoaderFrameSize];
    // NarrowFrame: the end byte comes before the CRC, which covers it.
    ASSERT_EQ(BuildIspEnter(out, sizeof out, {LoaderFrameKind::Narrow, 1, 1}, nullptr), 12u);
    // The three closing 0x03 bytes have different roles: command, data and end byte. 0xFD is the
    // complement of the length 2.
    Bytes narrow = {0x24, 0x01, 0x01, 0x00, 0x14, 0xFD, 0x02, 0x03, 0x03, 0x03};
    const uint16_t nc = sim::Crc16Arc(narrow.data(), narrow.size());
    narrow.push_back(static_cast<uint8_t>(nc));
    narrow.push_back(static_cast<uint8_t>(nc >> 8));
    EXPECT_EQ(Bytes(out, out + 12), narrow);
    // WideFrame: the CRC comes before the end byte.
    ASSERT_EQ(BuildIspEnter(out, sizeof out, {LoaderFrameKind::Wide, 0, 200}, nullptr), 14u);
    // Address 200 is 0xC8 in the first of four address bytes. The final 0x03 is added after the
    // CRC has been computed, because here the CRC does not cover it.
    Bytes wide = {0x19, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x14, 0xFD, 0x02, 0x03, 0x03};
    const uint16_t wc = sim::Crc16Arc(wide.data(), wide.size());
    wide.push_back(static_cast<uint8_t>(wc));
    wide.push_back(static_cast<uint8_t>(wc >> 8));
    wide.push_back(0x03);
    EXPECT_EQ(Bytes(out, out + 14), wide);
}

TEST(LoaderFrames, AFrameThatDoesNotFitIsNotBuilt) {
    uint8_t out[kLoaderFrameSize];
    // A wide IspMode frame needs 14 bytes. With one byte less the builder returns 0 instead of a
    // cut-off frame, so a caller can take 0 to mean that there is nothing to send.
    EXPECT_EQ(BuildIspMode(out, 13, {LoaderFrameKind::Wide, 1, 1}), 0u);
    EXPECT_EQ(BuildIspMode(out, 14, {LoaderFrameKind::Wide, 1, 1}), 14u);
}

TEST(LoaderFrames, BlockPlanOfAFile) {
    // The blocks the engine sends for a file of a given (uncapped) length, walking
    // the plan as it does: full blocks, then always one last block.
    auto plan = [](int64_t fileLength) {
        const uint32_t size = CapLoaderFileSize(fileLength);
        const uint32_t fullBlocks = size / kLoaderBlockSize;
        std::vector<uint32_t> sent;
        uint32_t offset = 0;
        for (uint32_t no = 0;; ++no) {
            const LoaderBlock b = NextLoaderBlock(size, offset, no, fullBlocks);
            sent.push_back(b.bytes);
            if (!b.full) break;
            offset += kLoaderBlockSize;
        }
        return sent;
    };
    EXPECT_EQ(plan(0), (std::vector<uint32_t>{0}));
    EXPECT_EQ(plan(1024), (std::vector<uint32_t>{512, 512, 0}));
    EXPECT_EQ(plan(1100), (std::vector<uint32_t>{512, 512, 76}));
    // 40000 bytes are cut to the limit of 32752, which is 63 * 512 + 496. The last block is
    // therefore a partial one.
    std::vector<uint32_t> capped(63, 512);
    capped.push_back(496);
    EXPECT_EQ(plan(40000), capped);
    EXPECT_EQ(std::accumulate(capped.begin(), capped.end(), 0u), kLoaderFileLimit);

    // The limit itself passes unchanged, and a negative length counts as an empty file instead of
    // turning into a huge unsigned one.
    EXPECT_EQ(CapLoaderFileSize(32752), 32752u);
    EXPECT_EQ(CapLoaderFileSize(-1), 0u);
    EXPECT_EQ(CapLoaderImageSize(262145), 262144u);
    EXPECT_EQ(CapLoaderImageSize(1000), 1000u);
}

TEST(LoaderFrames, ReplyCheck) {
    // Builds a reply with one data byte, which comes to 13 bytes in the narrow layout and 14 in
    // the wide one. The assertions below fix these sizes, since the table relies on them.
    auto reply = [](sim::FrameKind kind, uint8_t status) {
        sim::Request req;
        req.kind = kind;
        req.packet = 9;
        req.address = 1;
        req.command = 0x14;
        return sim::EncodeReply(req, sim::Reply{status, {0x00}});
    };
    const Bytes narrow = reply(sim::FrameKind::Narrow, 0);
    const Bytes wide = reply(sim::FrameKind::Wide, 0);
    ASSERT_EQ(narrow.size(), 13u);
    ASSERT_EQ(wide.size(), 14u);
    Bytes badCrc = wide;
    // In a 14-byte wide reply the CRC takes indexes 11 and 12 and the end byte index 13.
    badCrc[12] ^= 0x01;
    Bytes otherEnd = wide;  // the end byte, not covered by the CRC, is not looked at
    otherEnd[13] = 0x7E;
    Bytes longer = wide;
    longer.push_back(0x00);
    // 13 bytes long, exactly the size of a narrow reply, so a check that chose the layout by
    // length alone would be misled.
    const Bytes noStart(wide.begin() + 1, wide.end());

    struct Case {
        const char* name;
        Bytes bytes;
        LoaderLineKind line;
        uint8_t mask;
        LoaderAnswer expected;
    };
    const auto S = LoaderLineKind::Serial;
    const auto T = LoaderLineKind::Tcp;
    // None means that no valid reply was recognised, Refused that a valid one carried a status
    // that counts as an error. The mask picks the status bits that count: the first-enter mask
    // ignores bit 7, so 0x80 becomes 0 and is good, while 0x81 still leaves 1. Over TCP only the
    // wide layout is accepted.
    const Case cases[] = {
        {"wide on serial", wide, S, kLoaderStatusAll, LoaderAnswer::Good},
        {"narrow on serial", narrow, S, kLoaderStatusAll, LoaderAnswer::Good},
        {"wide on TCP", wide, T, kLoaderStatusAll, LoaderAnswer::Good},
        {"narrow on TCP", narrow, T, kLoaderStatusAll, LoaderAnswer::None},
        {"0x80 to the first IspEnter", reply(sim::FrameKind::Wide, 0x80), T, kLoaderStatusFirstEnter, LoaderAnswer::Good},
        {"0x80 anywhere else", reply(sim::FrameKind::Wide, 0x80), T, kLoaderStatusAll, LoaderAnswer::Refused},
        {"0x81 to the first IspEnter", reply(sim::FrameKind::Narrow, 0x81), S, kLoaderStatusFirstEnter, LoaderAnswer::Refused},
        {"status 1", reply(sim::FrameKind::Narrow, 1), S, kLoaderStatusAll, LoaderAnswer::Refused},
        {"damaged CRC", badCrc, S, kLoaderStatusAll, LoaderAnswer::None},
        {"other end byte", otherEnd, T, kLoaderStatusAll, LoaderAnswer::Good},
        {"15 bytes", longer, S, kLoaderStatusAll, LoaderAnswer::None},
        {"a wide reply without its start byte", noStart, S, kLoaderStatusAll, LoaderAnswer::None},
        {"nothing", {}, S, kLoaderStatusAll, LoaderAnswer::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the empty row data() may be a null pointer, so the length has to be looked at before
        // any byte.
        EXPECT_EQ(CheckLoaderReply(c.bytes.data(), c.bytes.size(), c.line, c.mask), c.expected);
    }
}

TEST(LoaderFrames, ProgressIsATruncatedPercentage) {
    // A total of 0 must give 0 and not a division by zero. The next line truncates: 51200 / 1100
    // is 46.5 and becomes 46.
    EXPECT_EQ(LoaderProgressPercent(512, 0), 0u);
    EXPECT_EQ(LoaderProgressPercent(512, 1100), 46u);
    EXPECT_EQ(LoaderProgressPercent(1100, 1100), 100u);
    EXPECT_EQ(LoaderProgressPercent(kLoaderFileLimit + kLoaderImageLimit, kLoaderFileLimit + kLoaderImageLimit), 100u);
}

TEST(LoaderFiles, NamesByBoardVariant) {
    // Variants 0 to 5 have a loader; a number outside that range gives an empty name, which
    // FindLoaderFile answers with an empty path.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(LoaderFileName(i), QString("ISP_LOADER%1.Dat").arg(i));
    EXPECT_TRUE(LoaderFileName(-1).isEmpty());
    EXPECT_TRUE(LoaderFileName(6).isEmpty());
}

TEST(LoaderFiles, FoldersInSearchOrder) {
    const QString system = kSystemLoaderFolder;
    struct Case {
        const char *program, *dataHome, *home;
        QStringList folders;
    };
    // The order is the program's folder, the user's data folder, then the system's. Each result
    // ends in one slash whether or not the input did, and the comparison that drops a repeated
    // folder must see through that difference, as the last row shows.
    const Case cases[] = {
        {"/opt/zt", "/data", "/home/t",
         {"/opt/zt/", "/data/zentrup-tool/", system}},
        {"/opt/zt/", "", "/home/t/", {"/opt/zt/", "/home/t/.local/share/zentrup-tool/", system}},
        // A relative XDG_DATA_HOME is no path: the default takes its place.
        {"/opt/zt/", "data", "/home/t", {"/opt/zt/", "/home/t/.local/share/zentrup-tool/", system}},
        // No home folder either, or no program folder: those folders are left out.
        {"/opt/zt/", "", "", {"/opt/zt/", system}},
        {"", "/data/", "/home/t", {"/data/zentrup-tool/", system}},
        // An installed program in the system's data folder is searched there once.
        {"/usr/share/zentrup-tool", "", "", {system}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << " | " << c.dataHome << " | " << c.home);
        EXPECT_EQ(LoaderFolders(c.program, c.dataHome, c.home), c.folders);
    }
}

TEST(LoaderFiles, TheFirstFolderThatHasTheFileWins) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList folders = {dir.filePath("beside/"), dir.filePath("user/"), dir.filePath("system/")};
    // A failed ASSERT leaves only this lambda, not the test. The files stay empty, since the
    // search is about where a file is and not what it holds.
    auto put = [&](const QString& folder, const QString& name) {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile f(folder + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    // Loader 0 is missing from the first folder, loader 1 exists only in the last, and loader 2 is
    // in the first two, so each name must be found in a different folder.
    put(folders[2], "ISP_LOADER0.Dat");
    put(folders[1], "ISP_LOADER0.Dat");
    put(folders[2], "ISP_LOADER1.Dat");
    put(folders[0], "ISP_LOADER2.Dat");
    put(folders[1], "ISP_LOADER2.Dat");
    // A folder of the loader's name is not the loader.
    ASSERT_TRUE(QDir().mkpath(folders[0] + "ISP_LOADER1.Dat"));

    EXPECT_EQ(FindLoaderFile(folders, "ISP_LOADER0.Dat"), folders[1] + "ISP_LOADER0.Dat");
    EXPECT_EQ(FindLoaderFile(folders, "ISP_LOADER1.Dat"), folders[2] + "ISP_LOADER1.Dat");
    EXPECT_EQ(FindLoaderFile(folders, "ISP_LOADER2.Dat"), folders[0] + "ISP_LOADER2.Dat");
    EXPECT_EQ(FindLoaderFile(folders, "ISP_LOADER3.Dat"), QString());
    // An empty name must not match a folder itself, which is what folder plus name would then
    // denote.
    EXPECT_EQ(FindLoaderFile(folders, QString()), QString());
    EXPECT_EQ(LoaderNotFoundText("ISP_LOADER3.Dat", folders),
              "Loader file ISP_LOADER3.Dat not found in: " + folders.join(", "));
}

TEST(LoaderFiles, TheLoadersYearChoosesTheUpdateThatFollows) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ISP_LOADER0.Dat");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("loader");
    f.flush();  // nothing may be written after the time is set
    // QFile can set a time only while the file is open. The last day of 2015 lies just below 2016,
    // the first year that selects the network update in the table below.
    ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2015, 12, 31), QTime(12, 0)), QFileDevice::FileModificationTime));
    f.close();
    EXPECT_EQ(FileChangeYear(path), 2015);
    EXPECT_EQ(FileChangeYear(dir.filePath("missing.Dat")), 0);

    struct Case { bool tcp, converter; int year; bool network; };
    // The network update needs TCP, no converter and a loader from 2016 or later. Year 0, the
    // answer for a missing file, counts as old.
    const Case cases[] = {
        {true, false, 2016, true},   {true, false, 2024, true},  {true, false, 2015, false},
        {true, true, 2020, false},   {false, false, 2020, false}, {true, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tcp << c.converter << c.year);
        EXPECT_EQ(HandOverToNetworkUpdate(c.tcp, c.converter, c.year), c.network);
    }
}
