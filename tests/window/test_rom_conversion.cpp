// The RomEnc page: a binary or Intel HEX image file becomes a 64 KiB .ROM file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

#include "app/TForm1.h"
#include "support/QtApp.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TOpenDialog.h"
#include "tools/RomConversion.h"

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray Erased() { return QByteArray(static_cast<qsizetype>(kRomImageSize), '\xFF'); }

QByteArray Pattern(qsizetype size) {
    QByteArray b(size, 0);
    for (qsizetype i = 0; i < size; ++i) b[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return b;
}

class RomEncPage : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        ASSERT_TRUE(dir.isValid());
        form = std::make_unique<TForm1>();
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    // Converts `source` as the page does; the boxes it showed.
    QStringList Convert(const QString& source) {
        boxes.Clear();
        form->Edit3->setText(source);
        form->Button4Click();
        return boxes.Lines();
    }

    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    std::unique_ptr<TForm1> form;
};

}  // namespace

TEST(RomConversion, SourceKindAndOutputName) {
    struct Case { const char* source; bool binary; const char* output; };
    const Case cases[] = {
        {"/w/fw.new.hex", false, "/w/fw.ROM"},
        {"/w/fw.BIN", true, "/w/fw.ROM"},
        {"/w/fw.bin", true, "/w/fw.ROM"},
        {"/w/fw.Bin", false, "/w/fw.ROM"},        // only these two letter cases are binary
        {"/w/a.bin.d/fw.hex", true, "/w/a.bin.d/fw.ROM"},  // the folder counts too
        {"/w/image", false, "/w/image.ROM"},
        {"fw.hex", false, "fw.ROM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(IsBinaryRomSource(c.source), c.binary);
        EXPECT_EQ(RomOutputPath(c.source), c.output);
    }
}

TEST_F(RomEncPage, SelectFileFillsTheEditUnlessCancelled) {
    ScriptedFileDialogs dialogs;
    ScopedFileDialogService useScript(&dialogs);
    dialogs.answers = {QString("/data/fw.hex"), std::nullopt};
    form->Button1Click();
    EXPECT_EQ(form->Edit3->text(), "/data/fw.hex");
    form->Button1Click();  // cancelled
    EXPECT_EQ(form->Edit3->text(), "/data/fw.hex");
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_EQ(dialogs.asked[0].filter, "Binary file (*.BIN)|*.bin|Hex file (*.HEX)|*.hex|All (*.*)|*.*");
}

TEST_F(RomEncPage, BinarySourceIsCopiedAndAnExistingRomOverwritten) {
    const QByteArray image = Pattern(65536);
    Write(Path("fw.bin"), image);
    Write(Path("fw.ROM"), "old contents");
    EXPECT_TRUE(Convert(Path("fw.bin")).isEmpty());  // no message after a good conversion
    EXPECT_EQ(ReadAll(Path("fw.ROM")), image);
}

TEST_F(RomEncPage, HexSourceDecodesIntoAnErasedImage) {
    struct Case { const char* name; QByteArray hex; std::vector<std::pair<int, QByteArray>> written; };
    const Case cases[] = {
        {"one data record and an end record", ":040100001122334451\n:00000001FF\n", {{0x100, "\x11\x22\x33\x44"}}},
        {"no end record", ":040100001122334451\r\n", {{0x100, "\x11\x22\x33\x44"}}},
        // An extended address ends the reading: the records behind it do not count.
        {"extended linear address first", ":020000040001F9\n:040100001122334451\n", {}},
        {"data before an extended address", ":0200100041426B\n:020000040001F9\n:040100001122334451\n",
         {{0x10, "AB"}}},
        // Bytes beyond 0xFFFF are not part of the image.
        {"record across the top", ":04FFFE00AABBCCDDF1\n", {{0xFFFE, "\xAA\xBB"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(Path("fw.new.hex"), c.hex);
        EXPECT_TRUE(Convert(Path("fw.new.hex")).isEmpty()) << boxes.Lines().join('\n').toStdString();
        QByteArray expected = Erased();
        for (const auto& [at, bytes] : c.written) expected.replace(at, bytes.size(), bytes);
        EXPECT_EQ(ReadAll(Path("fw.ROM")), expected);
    }
}

TEST_F(RomEncPage, AFolderNamedBinMakesAHexFileBinary) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("set.bin"));
    const QString hex = Path("set.bin/fw.hex");
    Write(hex, ":040100001122334451\n:00000001FF\n");
    EXPECT_EQ(Convert(hex), QStringList{"ERROR: File Length Error !"});
    // A 64 KiB file there is copied as it is, whatever its content.
    const QByteArray image = Pattern(65536);
    Write(hex, image);
    EXPECT_TRUE(Convert(hex).isEmpty());
    EXPECT_EQ(ReadAll(Path("set.bin/fw.ROM")), image);
}

TEST_F(RomEncPage, FailuresShowTheirMessageAndKeepAnEarlierRom) {
    Write(Path("short.bin"), Pattern(65535));
    Write(Path("long.bin"), Pattern(65537));
    Write(Path("nocolon.hex"), ":040100001122334451\n040200001122334450\n");
    Write(Path("checksum.hex"), ":040100001122334452\n");
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.ROM"));  // the .ROM name is a folder
    Write(Path("taken.hex"), ":00000001FF\n");
    Write(Path("self.ROM"), ":00000001FF\n");         // its output would be itself

    struct Case { const char* source; const char* message; };
    const Case cases[] = {
        {"missing.hex", "Source file Open Error !"},
        {"short.bin", "File Length Error !"},
        {"long.bin", "File Length Error !"},
        {"nocolon.hex", "File Length Error !"},
        {"checksum.hex", "File Length Error !"},
        {"taken.hex", "Output file Open Error !"},
        {"self.ROM", "Output file Open Error !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const QString rom = RomOutputPath(Path(c.source));
        const bool romIsFolder = QFileInfo(rom).isDir();
        const bool romIsSource = rom == Path(c.source);
        if (!romIsFolder && !romIsSource) Write(rom, "earlier image");
        const QByteArray sourceBefore = ReadAll(Path(c.source));

        ASSERT_EQ(Convert(Path(c.source)), QStringList{QString("ERROR: ") + c.message});
        EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Warning);
        EXPECT_EQ(ReadAll(Path(c.source)), sourceBefore);
        if (!romIsFolder && !romIsSource) {
            EXPECT_EQ(ReadAll(rom), "earlier image");
            QFile::remove(rom);
        }
    }
    // Nothing is created by a failed conversion.
    Convert(Path("missing.hex"));
    EXPECT_FALSE(QFile::exists(Path("missing.ROM")));
    Convert(Path("short.bin"));
    EXPECT_FALSE(QFile::exists(Path("short.ROM")));
}

namespace {

// A folder that takes no new file (so no temporary file either) holding a .ROM file
// the user may write: the .ROM file is written in place, but only once the whole
// source has proved good. `convert` returns the message shown, empty when none.
void ChecksWritingInPlace(const QString& folder, const std::function<QString(const QString&)>& convert) {
    const QString source = folder + "/fw.hex";
    const QString rom = folder + "/fw.ROM";
    const QByteArray earlier = Pattern(70000);  // longer than an image: cut to its size

    // A source that fails part-way leaves the earlier .ROM file as it was.
    EXPECT_EQ(convert(folder + "/fw.bad.hex"), "File Length Error !");
    EXPECT_EQ(ReadAll(rom), earlier);
    EXPECT_EQ(convert(folder + "/fw.short.bin"), "File Length Error !");
    EXPECT_EQ(ReadAll(rom), earlier);

    EXPECT_EQ(convert(source), "");
    QByteArray expected = Erased();
    expected.replace(0x100, 4, "\x11\x22\x33\x44");
    EXPECT_EQ(ReadAll(rom), expected);

    // No .ROM file to write in place: nothing can be created there.
    EXPECT_EQ(convert(folder + "/new.hex"), "Output file Open Error !");
    EXPECT_FALSE(QFile::exists(folder + "/new.ROM"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 5);  // no temporary file left either
}

void PrepareInPlaceFolder(const QString& folder) {
    Write(folder + "/fw.hex", ":040100001122334451\n:00000001FF\n");
    Write(folder + "/new.hex", ":00000001FF\n");
    // Its first record is good: the bad one comes later.
    Write(folder + "/fw.bad.hex", ":040100001122334451\n:040100001122334452\n");
    Write(folder + "/fw.short.bin", Pattern(65535));
    Write(folder + "/fw.ROM", Pattern(70000));
}

}  // namespace

TEST_F(RomEncPage, FolderThatTakesNoNewFileGetsTheRomWrittenInPlace) {
    if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root; the next test stands in for them";
    PrepareInPlaceFolder(dir.path());
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                      QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                      QFileDevice::ReadOther | QFileDevice::ExeOther));
    ChecksWritingInPlace(dir.path(), [&](const QString& source) {
        const QStringList shown = Convert(source);
        return shown.isEmpty() ? QString() : shown.join('\n').remove("ERROR: ");
    });
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(RomConversion, WhereNoTemporaryFileCanBeMadeTheRomIsWrittenInPlace) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PrepareInPlaceFolder(dir.path());
    ChecksWritingInPlace(dir.path(), [](const QString& source) {
        switch (ConvertToRom(source, nullptr, RomOutputAccess{.temporaryFileAllowed = false})) {
        case RomConversionResult::Ok: return QString();
        case RomConversionResult::FileLengthError: return QString("File Length Error !");
        case RomConversionResult::OutputOpenError: return QString("Output file Open Error !");
        default: return QString("another failure");
        }
    });
}
