// zentrup-cli's service tools and maintenance pages as a script would use them:
// terminal, rom, params and cards against kelvarn-sim; inspect without a device.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "support/Images.h"
#include "support/Programs.h"

namespace {
// The values of every KEY= line, in order.
QStringList Values(const QString& out, const QString& key) {
    QStringList values;
    for (const QString& line : out.split('\n'))
        if (line.startsWith(key + "=")) values << line.mid(key.size() + 1);
    return values;
}
}  // namespace

TEST(CliTools, TerminalTalksToAnAtModule) {
    SimProcess sim({"--pty", "--at-module"});
    ASSERT_FALSE(sim.ptyPath().isEmpty());
    const QStringList link = {"--com", sim.ptyPath()};

    auto r = RunProgram("zentrup-cli", link + QStringList{"terminal", "read", "AT+VERSION?", "--listen", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // A read may arrive in more than one piece; together they are the answer.
    EXPECT_EQ(Values(r.out, "RX").join(""), "+VERSION:2.0-20100601\\r\\nOK\\r\\n") << r.out.toStdString();

    r = RunProgram("zentrup-cli", link + QStringList{"terminal", "write", "AT+NAME=", "4B 56", "--hex", "--listen", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Values(r.out, "RX").join(""), "OK\\r\\n");
    r = RunProgram("zentrup-cli", link + QStringList{"terminal", "read", "at+name?", "--listen", "1", "--time"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList rx = Values(r.out, "RX");
    ASSERT_FALSE(rx.isEmpty());
    EXPECT_TRUE(rx[0].startsWith("+NAME:KV")) << rx[0].toStdString();
    EXPECT_TRUE(rx[0].contains(QRegularExpression("  \\S*\\d\\d\\S*$"))) << rx[0].toStdString();  // the time

    // The data alone with its own end code: "AT" CR LF written as hexadecimal text.
    r = RunProgram("zentrup-cli", link + QStringList{"terminal", "data", "41 54 0D 0A", "--hex", "--end-code", "",
                                                      "--listen", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Values(r.out, "RX").join(""), "OK\\r\\n");

    r = RunProgram("zentrup-cli", link + QStringList{"terminal", "data", ""});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Error: No data to send !")) << r.err.toStdString();
}

TEST(CliTools, TerminalUsageErrors) {
    const QStringList cases[] = {
        {"terminal"},
        {"terminal", "read", "AT+NOSUCH?"},
        {"terminal", "write", "AT"},  // a read command
        {"terminal", "data"},
        {"terminal", "shout", "AT"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        // A usage error is found before any port is opened.
        const auto r = RunProgram("zentrup-cli", QStringList{"--com", "/dev/zentrup-missing"} + args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_FALSE(r.err.contains("Can't connect")) << r.err.toStdString();
    }
}

TEST(CliTools, RomNeedsNoLink) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hex = dir.filePath("fw.v2.hex");
    QFile f(hex);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(":040100001122334451\n:00000001FF\n");
    f.close();

    // COM1 leads nowhere here: the conversion does not connect.
    auto r = RunProgram("zentrup-cli", {"--com", "/dev/zentrup-missing", "rom", hex});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Values(r.out, "ROM"), QStringList{dir.filePath("fw.ROM")});
    QFile rom(dir.filePath("fw.ROM"));
    ASSERT_TRUE(rom.open(QIODevice::ReadOnly));
    const QByteArray image = rom.readAll();
    ASSERT_EQ(image.size(), 65536);
    EXPECT_EQ(image.mid(0xFE, 8), QByteArray("\xFF\xFF\x11\x22\x33\x44\xFF\xFF", 8));

    r = RunProgram("zentrup-cli", {"rom", dir.filePath("none.hex")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("ERROR: Source file Open Error !")) << r.err.toStdString();
    EXPECT_TRUE(Values(r.out, "ROM").isEmpty());
    EXPECT_EQ(RunProgram("zentrup-cli", {"rom"}).exitCode, 2);
}

TEST(CliTools, ParamsSetsBothParameters) {
    SimProcess sim({"--pty"});
    ASSERT_FALSE(sim.ptyPath().isEmpty());
    auto r = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "params", "--light", "red", "--keys", "open"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(":  設定完成 "))) << r.err.toStdString();

    r = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "params", "--light", "blue"});
    EXPECT_EQ(r.exitCode, 2);
}

TEST(CliTools, CardsOnAController) {
    SimProcess sim({"--tcp", "0", "--riz", "2", "--cards"});
    ASSERT_FALSE(sim.tcpPort().isEmpty());
    const QStringList link = {"--tcp", "127.0.0.1", "--port", sim.tcpPort(), "--controller", "2", "cards"};

    struct Step { QStringList args; int exit; QStringList lines; };
    const Step steps[] = {
        {{"add-cards", "3"}, 0, {"RESULT=1"}},
        {{"add-records", "70000"}, 0, {"RESULT=1"}},
        {{"read"}, 0, {"LEGAL=3", "RECORDS=70000", "FINGERPRINT=0"}},
        {{"clear-records"}, 0, {"RESULT=1"}},
        {{"read"}, 0, {"LEGAL=3", "RECORDS=0", "FINGERPRINT=0"}},
        {{"add-cards", "0"}, 2, {}},
        {{"wipe"}, 2, {}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.args.join(' ').toStdString());
        const auto r = RunProgram("zentrup-cli", link + s.args);
        EXPECT_EQ(r.exitCode, s.exit) << r.err.toStdString();
        EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts), s.lines);
    }

    // A device that keeps no cards answers too briefly: nothing is shown, and that fails.
    SimProcess plain({"--tcp", "0"});
    const auto r = RunProgram("zentrup-cli", {"--tcp", "127.0.0.1", "--port", plain.tcpPort(), "cards", "read"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts), (QStringList{"LEGAL=", "RECORDS=", "FINGERPRINT="}));
}

TEST(CliTools, InspectSaysWhatTheUpdateWouldDo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Tag 1 keeps its item and the 3 bytes behind it: here the hardware item.
    const QString fw = WriteBytesFile(dir.filePath("fw.bin"),
                                      WithMark(Firmware(4000), {0x01, 0x02, 0x4B, 0x56, 0x03, 0x01, 0x03}));
    auto r = RunProgram("zentrup-cli", {"--type", "1", "--model", "0", "inspect", fw});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile file(fw);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString sha = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(r.out.toStdString(), ("KIND=BIN\nSIZE=4033\nIMAGE=4033\nSHA256=" + sha +
                         "\nMARK=yes\nHWVER=3\nINFO=01 02 4B 56 03 01 03\nISP_ADDR=0x00000000\nISP_SIZE=4000\n"
                         "CUT_LENGTH=4000\nFIRMWARE_CODE=no\nLIMIT=69632\nFITS=yes\n").toStdString());
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

    // Model 42 names the image; the record carries the length the upload sends.
    r = RunProgram("zentrup-cli", {"--type", "1", "--model", "42", "inspect", fw});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Values(r.out, "NAME_RECORD"), QStringList{"06 66 77 2E 62 69 6E 00 01 A0 0F 00 00 08 00"});

    // A file the update refuses: its box on standard error, the values it got to.
    const QString big = WriteBytesFile(dir.filePath("big.bin"), Firmware(69633));
    r = RunProgram("zentrup-cli", {"--type", "1", "--model", "0", "inspect", big});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.trimmed(), "ERROR: File size over 68K byte");
    EXPECT_EQ(Values(r.out, "MARK"), QStringList{"no"});
    EXPECT_EQ(Values(r.out, "FITS"), QStringList{"no"});
    EXPECT_EQ(Values(r.out, "NAME_RECORD"), QStringList{});

    // A file that cannot be read tells nothing but why.
    r = RunProgram("zentrup-cli", {"--type", "1", "--model", "0", "inspect", dir.filePath("missing.bin")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.trimmed(), "ERROR: open file error");

    for (const QStringList& usage : {QStringList{"inspect"}, QStringList{"inspect", fw, fw}}) {
        r = RunProgram("zentrup-cli", usage);
        EXPECT_EQ(r.exitCode, 2) << usage.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}
