// The Bus page's update of the ticked devices against simulated devices on one
// line: each row's result, version after and verdict, the summary, the image each
// device received, Stop between two devices, a second attempt after a transient
// failure only, the failure limit, a service record per device's update, and the
// list exported as CSV.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <memory>
#include <vector>

#include "app/TForm1.h"
#include "platform/Pause.h"
#include "record/ServiceRecord.h"
#include "sim/Simulator.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/QStringPrinter.h"
#include "support/QtApp.h"
#include "support/QuickRestart.h"
#include "support/Window.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TOpenDialog.h"

namespace {

enum Column { Id, Device, Version, Type, State, After, Verdict };

// The simulated devices come back with the version they ran before, after a brief
// restart (the pauses are scaled down, so half a second of silence is seen).
const QStringList kUpdated = {"OK", "V 1.00 b00", "UNCHANGED"};
const QStringList kRefused = {"FAILED", "", ""};
const QStringList kNotTried = {"NOT-TRIED", "", ""};

QByteArray Bytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// Every block of the device's image is refused with a status: no attempt would
// fare better.
sim::UploadFault RefusesEveryBlock() { return {sim::UploadStepKind::Block, -1, -1, false, 3}; }

// Devices 1..count on one line, scanned into the Bus page's list and ticked.
class BusBatchTest : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        SetPauseScale(0.01);
        ASSERT_TRUE(dir.isValid());
        boxes.answerYes = true;  // the file has no mark: go on
        QFile f(dir.filePath("fw.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    void TearDown() override {
        form.reset();
        SetPauseScale(1.0);
    }

    // A fresh window with a service record of its own, and a fresh line with
    // devices 1..count, scanned into the Bus page's list and all ticked.
    void StartLine(uint32_t count, const QString& database = "service.db") {
        form = std::make_unique<TForm1>();
        db = dir.filePath(database);
        form->UseRecordLocation(record::Location{true, db}, [](const QString&) {});
        form->cb_Initialize_CheckBox->setChecked(false);
        form->Edit1->setText(dir.filePath("fw.bin"));
        line.Stop();
        uploads.clear();
        line.SetDevices(sim::UploadDevice::Bus(count, &uploads));
        QuickRestart(uploads, 500);
        ConnectSerial(*form, line.StartPty());
        form->BusRange->setText(QString("1-%1").arg(count));
        form->BusScanClick();
        ASSERT_EQ(form->BusList->topLevelItemCount(), static_cast<int>(count));
        form->BusSelectAll->click();
    }

    // State, version after and verdict of each row.
    std::vector<QStringList> Results() const {
        std::vector<QStringList> out;
        for (int i = 0; i < form->BusList->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = form->BusList->topLevelItem(i);
            out.push_back({row->text(State), row->text(After), row->text(Verdict)});
        }
        return out;
    }

    // The update records, oldest first, as "<device id> <result>".
    QStringList UpdateRecords() const {
        // The window writes its records off its own thread.
        if (form->Records) form->Records->WaitIdle(10000);
        const std::unique_ptr<record::Store> store = record::OpenStore({true, db}, nullptr);
        record::Filter filter;
        filter.operation = "update";
        QStringList out;
        for (const record::Entry& e : store->Read(filter, nullptr)) out << e.deviceId + ' ' + e.result;
        return out;
    }

    void ExpectIdleAgain() const {
        EXPECT_FALSE(form->Operation.Running());
        EXPECT_FALSE(form->BusStop->isEnabled());
        for (QWidget* w : std::initializer_list<QWidget*>{form->BusUpdate, form->BusScan, form->BusSelectAll,
                                                          form->Button9, form->DKV_XS_L_K})
            EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
        EXPECT_EQ(form->Device_ID->text(), "1");  // the technician's own, as before the batch
    }

    const QByteArray image = FirmwareBytes(1100);
    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    std::unique_ptr<TForm1> form;
    QString db;
    sim::Simulator line;
    std::vector<std::shared_ptr<sim::UploadDevice>> uploads;
};

// The ticked rows are updated in list order; the one that refuses fails alone and
// is not tried again; the unticked row is left alone; the list goes out as CSV.
TEST_F(BusBatchTest, UpdatesTheTickedDevicesAndShowsHowEachEnded) {
    StartLine(4);
    uploads[1]->AddFault(RefusesEveryBlock());
    form->BusList->topLevelItem(3)->setCheckState(Id, Qt::Unchecked);
    form->BusRetries->SetValue(2);

    form->BusUpdate->click();

    EXPECT_EQ(Results(), (std::vector<QStringList>{kUpdated, kRefused, kUpdated, {"", "", ""}}));
    EXPECT_EQ(form->BusStatus->text(), "Updated 2 of 3: 1 failed");
    EXPECT_EQ(form->StatusText(), "Updated 2 of 3: 1 failed");
    for (size_t i : {0, 2}) EXPECT_EQ(Bytes(uploads[i]->Current().image), image) << i;
    EXPECT_EQ(uploads[1]->Requests(sim::UploadStepKind::Start), 1u);
    EXPECT_EQ(uploads[3]->Requests(sim::UploadStepKind::Start), 0u);
    // The failure box did not hold the batch up: it is what the row says.
    EXPECT_EQ(form->BusList->topLevelItem(1)->toolTip(State), "ERROR No. -22: Upload error!");
    EXPECT_EQ(boxes.Lines(), QStringList({"WRONG: Can't find file mark !!! To continue ISP? (3 devices)"}));
    EXPECT_EQ(UpdateRecords(), QStringList({"1 OK", "2 FAILED", "3 OK"}));
    ExpectIdleAgain();

    ScriptedFileDialogs dialogs;
    dialogs.answers.push_back(dir.filePath("bus.csv"));
    ScopedFileDialogService useDialogs(&dialogs);
    form->BusExport->click();
    QFile csv(dir.filePath("bus.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll(),
              "id,device,version,type,state,version_after,verdict,detail\r\n"
              "1,QJ-R1000,V 1.00 b00,0,OK,V 1.00 b00,UNCHANGED,QJ-R1000 V 1.00 b00 -> V 1.00 b00: UNCHANGED\r\n"
              "2,QJ-R1000,V 1.00 b00,0,FAILED,,,ERROR No. -22: Upload error!\r\n"
              "3,QJ-R1000,V 1.00 b00,0,OK,V 1.00 b00,UNCHANGED,QJ-R1000 V 1.00 b00 -> V 1.00 b00: UNCHANGED\r\n"
              "4,QJ-R1000,V 1.00 b00,0,,,,\r\n");
}

// Initialize's question is the technician's choice for the whole batch: asked once,
// saying how many devices it covers, and its answer holds for each of them.
TEST_F(BusBatchTest, InitializesQuestionIsAskedOnceForTheWholeBatch) {
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "initialize" : "do not initialize");
        StartLine(3);
        form->cb_Initialize_CheckBox->setChecked(true);
        boxes.Clear();
        boxes.answers = {MsgResult::Yes, yes ? MsgResult::Ok : MsgResult::Cancel};

        form->BusUpdate->click();

        EXPECT_EQ(boxes.Lines(), QStringList({"WRONG: Can't find file mark !!! To continue ISP? (3 devices)",
                                              "WARNING: Are you sure you want the device to initialize? (3 devices)"}));
        for (size_t i : {0, 1, 2}) {
            EXPECT_EQ(Bytes(uploads[i]->Current().image), image) << i;
            EXPECT_EQ(uploads[i]->Initializations(), yes ? 1u : 0u) << i;
        }
    }
}

// Stop, pressed while the first device is updated, ends the batch once that device
// is done; only Stop is usable meanwhile, and a press elsewhere does nothing.
TEST_F(BusBatchTest, StopEndsTheBatchAfterTheDeviceInProgress) {
    StartLine(3);
    int updatesEnded = 0;
    QObject::connect(form.get(), &TForm1::UpdateProgress, form.get(), [&](TForm1::UpdateStage, int percent) {
        if (percent < 50 || updatesEnded > 0 || form->BusStopRequested) return;
        EXPECT_TRUE(form->BusStop->isEnabled());
        for (QWidget* w : std::initializer_list<QWidget*>{form->BusUpdate, form->BusScan, form->BusSelectNone,
                                                          form->Button9, form->DKV_XS_L_K, form->btnReadVersion})
            EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
        QTimer::singleShot(0, form->BusStop, &QPushButton::click);
    });
    QObject::connect(form.get(), &TForm1::UpdateFinished, form.get(), [&](bool) {
        ++updatesEnded;
        // Between two devices the batch still holds the window.
        form->BusScanClick();
        form->BusUpdateClick();
    });

    form->BusUpdate->click();

    EXPECT_EQ(updatesEnded, 1);
    EXPECT_EQ(Results(), (std::vector<QStringList>{kUpdated, kNotTried, kNotTried}));
    EXPECT_EQ(form->BusStatus->text(), "Updated 1 of 3: 2 not tried (stopped)");
    for (size_t i : {1, 2}) EXPECT_EQ(uploads[i]->Requests(sim::UploadStepKind::Start), 0u) << i;
    EXPECT_EQ(UpdateRecords(), QStringList({"1 OK"}));
    // The file's missing mark is asked about once for the whole batch.
    EXPECT_EQ(boxes.Lines(), QStringList({"WRONG: Can't find file mark !!! To continue ISP? (3 devices)"}));
    ExpectIdleAgain();
}

// A device that dropped off the line during its first upload goes through on the
// second attempt, each attempt its own record; devices that refuse count towards
// the failure limit, after which no device starts.
TEST_F(BusBatchTest, RetriesATransientFailureAndStopsAtTheFailureLimit) {
    const struct {
        const char* name;
        std::vector<std::pair<size_t, bool>> faults;  // device index, refuses (else drops off once)
        int retries, maxFailures;
        std::vector<QStringList> results;
        QString summary;
        QStringList records;
    } cases[] = {
        {"dropped off once", {{1, false}}, 1, 0, {kUpdated, kUpdated, kUpdated}, "Updated 3 of 3",
         {"1 OK", "2 FAILED", "2 OK", "3 OK"}},
        {"failure limit", {{0, true}, {1, true}}, 1, 2, {kRefused, kRefused, kNotTried},
         "Updated 0 of 3: 2 failed, 1 not tried (no further device after 2 failed)", {"1 FAILED", "2 FAILED"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartLine(3, QString(c.name) + ".db");
        for (const auto& [device, refuses] : c.faults) {
            if (refuses) uploads[device]->AddFault(RefusesEveryBlock());
            else uploads[device]->SilenceFirstUploadFrom(1);
        }
        form->BusRetries->SetValue(c.retries);
        form->BusMaxFailures->SetValue(c.maxFailures);

        form->BusUpdate->click();

        EXPECT_EQ(Results(), c.results);
        EXPECT_EQ(form->BusStatus->text(), c.summary);
        EXPECT_EQ(UpdateRecords(), c.records);
        for (size_t i = 0; i < c.results.size(); ++i) {
            if (c.results[i] == kUpdated) {
                EXPECT_EQ(Bytes(uploads[i]->Current().image), image) << i;
            }
        }
        ExpectIdleAgain();
    }
}

}  // namespace
