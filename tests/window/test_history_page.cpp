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

#include "app/TForm1.h"
#include "platform/Pause.h"
#include "sim/Simulator.h"
#include "support/QtApp.h"
#include "support/Window.h"
#include "toolkit/MessageBoxes.h"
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
        EXPECT_EQ(form.StatusBar1->PanelText(1), "No record");
        EXPECT_TRUE(form.StatusBar1->toolTip().startsWith("the service record was not kept: "))
            << form.StatusBar1->toolTip().toStdString();
    }
    qputenv("XDG_DATA_HOME", before);
}

}  // namespace
