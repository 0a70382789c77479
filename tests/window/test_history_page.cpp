// The service record in the window: an operation pressed in the window leaves its
// record, the History page lists it (filtered, or as the inventory), and "Export
// CSV..." writes what the table shows.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <memory>

#include <sys/stat.h>

#include "app/TForm1.h"
#include "platform/Pause.h"
#include "sim/Simulator.h"
#include "support/QtApp.h"
#include "support/Window.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TOpenDialog.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"
#include "toolkit/TStatusBar.h"

namespace {

class HistoryPageTest : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        SetPauseScale(0.01);
        ASSERT_TRUE(dir.isValid());
        form = std::make_unique<TForm1>();
        // This test's own database, whatever the environment says.
        form->UseRecordLocation(record::Location{true, dir.filePath("service.db")},
                                [this](const QString& line) { warnings << line; });
        form->btnReadVersion->show();
    }
    void TearDown() override {
        form.reset();
        SetPauseScale(1.0);
    }
    QString Cell(int row, int column) const {
        const QTableWidgetItem* item = form->HistoryTable->item(row, column);
        return item ? item->text() : QString();
    }

    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    std::unique_ptr<TForm1> form;
    QStringList warnings;
};

TEST_F(HistoryPageTest, ReadVersionsAreListedFilteredAndExported) {
    sim::Simulator s;
    sim::FrameDevice one, two;
    one.identityAnswers = two.identityAnswers = true;
    two.address = 2;
    two.name = "KS-200";
    s.SetDevices({one, two});
    ConnectSerial(*form, s.StartPty());
    form->btnReadVersionClick();
    form->Device_ID->setText("2");
    form->btnReadVersionClick();
    form->Device_ID->setText("3");  // nobody there: a failed read
    form->btnReadVersionClick();

    form->HistoryRefreshClick();
    ASSERT_EQ(form->HistoryTable->rowCount(), 3);
    EXPECT_EQ(Cell(0, 1), "version");
    EXPECT_EQ(Cell(0, 5), "QJ-R1000");
    EXPECT_EQ(Cell(1, 5), "KS-200");
    EXPECT_EQ(Cell(1, 6), "V 1.00 b00");
    EXPECT_EQ(Cell(2, 8), "FAILED");

    form->HistoryDevice->setText("2");
    form->HistoryRefreshClick();
    ASSERT_EQ(form->HistoryTable->rowCount(), 1);
    EXPECT_EQ(Cell(0, 5), "KS-200");

    form->HistoryDevice->clear();
    form->HistoryInventory->setChecked(true);  // refreshes by itself
    EXPECT_EQ(form->HistoryTable->rowCount(), 2);  // nobody answered at 3: no device known there

    ScriptedFileDialogs dialogs;
    dialogs.answers = {dir.filePath("inventory.csv")};
    ScopedFileDialogService useDialogs(&dialogs);
    form->HistoryExportClick();
    QFile f(dir.filePath("inventory.csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_TRUE(lines[0].startsWith("route,target,controller,device_id,device,type,version,last_seen"));
    EXPECT_EQ(lines.count() - 1, 3);  // the header and two devices, each line ended by CR LF
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// A record the window cannot keep is said where the technician looks: the status
// bar's small panel, the reason on its tooltip; the operation itself is not
// touched.
TEST(HistoryWarning, ARecordNotKeptIsShownOnTheStatusBar) {
    EnsureQtApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.filePath("data"));  // a file where the data folder would be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    {
        RecordingMessageBoxes boxes;
        ScopedMessageBoxService scoped(&boxes);
        TForm1 form;
        form.btnReadVersion->show();
        sim::Simulator s;
        sim::FrameDevice d;
        d.identityAnswers = true;
        s.SetDevices({d});
        ConnectSerial(form, s.StartPty());
        form.btnReadVersionClick();
        EXPECT_EQ(form.LabeledEdit2->Text(), "V 1.00 b00");
        EXPECT_TRUE(boxes.shown.empty());
        // Records are written off the window's thread: the warning follows.
        ASSERT_TRUE(form.Records->WaitIdle(10000));
        EXPECT_EQ(form.StatusBar1->PanelText(1), "No record");
        EXPECT_TRUE(form.StatusBar1->toolTip().startsWith("the service record was not kept: "))
            << form.StatusBar1->toolTip().toStdString();
    }
    qputenv("XDG_DATA_HOME", before);
}

// A site's record holds far more rows than a table should take at once: the page
// reads them a page at a time, newest first. A record whose operation never ended is
// marked, and an export is private to its owner and safe to open in a spreadsheet.
TEST_F(HistoryPageTest, ReadsAPageAtATimeAndMarksWhatNeverEnded) {
    constexpr int kRecords = 1001;
    {
        QString why;
        const std::unique_ptr<record::Store> store = record::OpenStore({true, dir.filePath("service.db")}, &why);
        ASSERT_TRUE(store) << why.toStdString();
        const QDateTime first = QDateTime::fromString("2026-12-01T08:00:00.000Z", Qt::ISODateWithMs);
        for (int i = 0; i < kRecords; ++i) {
            record::Entry e;
            e.time = first.addSecs(i);
            e.operation = "update";
            e.deviceId = QString::number(i);
            e.device = i == kRecords - 1 ? "=cmd|' /C calc'!A0" : "KS-350";
            e.result = i == kRecords - 2 ? record::kInterrupted : "OK";
            ASSERT_TRUE(store->Write(e, &why)) << why.toStdString();
        }
    }
    const auto ids = [this] {
        QStringList out;
        for (int r = 0; r < form->HistoryTable->rowCount(); ++r) out << Cell(r, 4);
        return out;
    };
    form->HistoryRefreshClick();
    QStringList page = ids();
    ASSERT_EQ(page.size(), 500);
    EXPECT_EQ(page.front(), "501");
    EXPECT_EQ(page.back(), "1000");
    EXPECT_TRUE(form->HistoryOlder->isEnabled());
    EXPECT_FALSE(form->HistoryNewer->isEnabled());
    // The update that never ended stands out, and says why.
    const QTableWidgetItem* cut = form->HistoryTable->item(498, 8);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->text(), "INTERRUPTED");
    EXPECT_NE(cut->background(), form->HistoryTable->item(497, 8)->background());

    // Export CSV...: a new file readable by its owner alone, no cell a formula.
    ScriptedFileDialogs dialogs;
    dialogs.answers = {dir.filePath("page.csv")};
    ScopedFileDialogService useDialogs(&dialogs);
    ::umask(022);
    form->HistoryExportClick();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("page.csv")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(dir.filePath("page.csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains(",'=cmd|' /C calc'!A0,"));

    form->HistoryOlderClick();
    page = ids();
    ASSERT_EQ(page.size(), 500);
    EXPECT_EQ(page.front(), "1");
    EXPECT_TRUE(form->HistoryNewer->isEnabled());
    form->HistoryOlderClick();
    EXPECT_EQ(ids(), QStringList{"0"});
    EXPECT_FALSE(form->HistoryOlder->isEnabled());
    form->HistoryNewerClick();
    EXPECT_EQ(ids().front(), "1");
    // A new filter starts from the newest again.
    form->HistoryRefreshClick();
    EXPECT_EQ(ids().back(), "1000");
}

// The database's address is never shown whole: a refused one (a password hidden
// behind a '/') leaves nothing of itself on the status bar's tooltip.
TEST(HistoryWarning, ARefusedAddressIsNotRepeated) {
    EnsureQtApp();
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped(&boxes);
    TForm1 form;
    form.btnReadVersion->show();
    QStringList said;
    form.UseRecordLocation(record::Location{true, "postgresql://svc:s3/cret@127.0.0.1:5432/records"},
                           [&](const QString& line) {
                               said << line;
                               form.StatusBar1->setToolTip(line);
                           });
    sim::Simulator s;
    s.SetDevices({sim::FrameDevice{}});
    ConnectSerial(form, s.StartPty());
    form.btnReadVersionClick();
    ASSERT_TRUE(form.Records->WaitIdle(10000));
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].contains("PGPASSWORD")) << said[0].toStdString();
    EXPECT_FALSE(said[0].contains("cret")) << said[0].toStdString();
    EXPECT_FALSE(said[0].contains("127.0.0.1")) << said[0].toStdString();
}

}  // namespace
