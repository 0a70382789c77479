// The verdict that ends an update in the window: the device asked before and after,
// against simulated devices that come back with new firmware, with the same one,
// not at all, or as another device; skipping a device that already runs the
// expected version; and the guard held until the verdict is shown.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <optional>

#include "app/TForm1.h"
#include "sim/Simulator.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/QtApp.h"
#include "support/Window.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kTypeS = 1;

// Requests for the device's information (sub-command 0x65), the first question of
// every Read Version on this family.
size_t IdentityRequests(const sim::Simulator& s) {
    size_t n = 0;
    for (const sim::TranscriptEntry& e : s.Transcript())
        if (e.dir == sim::TranscriptEntry::Received && e.request && e.request->command == 0 && e.request->sub == 0x65)
            ++n;
    return n;
}

// The same, before the upload's start frame (command 1, 0x65).
size_t IdentityRequestsBeforeUpload(const sim::Simulator& s) {
    size_t n = 0;
    for (const sim::TranscriptEntry& e : s.Transcript()) {
        if (e.dir != sim::TranscriptEntry::Received || !e.request) continue;
        if (e.request->command == 1 && e.request->sub == 0x65) break;
        if (e.request->command == 0 && e.request->sub == 0x65) ++n;
    }
    return n;
}

class VerifyTest : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        SetPauseScale(0.01);
        ASSERT_TRUE(dir.isValid());
        boxes.answerYes = true;
        form = std::make_unique<TForm1>();
        form->rgTypeSelect->SetItemIndex(kTypeS);
        form->rgModelSelect->SetItemIndex(0);
        form->cb_Initialize_CheckBox->setChecked(false);
        form->btnReadVersion->show();
        const QString path = dir.filePath("fw.bin");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(FirmwareBytes(1100));
        f.close();
        form->Edit1->setText(path);
    }
    void TearDown() override {
        form.reset();
        SetPauseScale(1.0);
    }

    // A reader running V 1.00 that takes uploads and restarts after one as `restart` says.
    void StartDevice(sim::UploadDevice::Restart restart) {
        sim::FrameDevice d;
        d.identityAnswers = true;
        upload = std::make_shared<sim::UploadDevice>();
        upload->RestartAfterImage(std::move(restart));
        sim::UploadDevice::Attach(d, upload);
        sim = std::make_unique<sim::Simulator>();
        sim->SetDevices({d});
        ConnectSerial(*form, sim->StartPty());
    }
    static sim::FrameDevice Running(uint8_t major, uint8_t minor, const char* name = "QJ-R1000") {
        sim::FrameDevice d;
        d.major = major;
        d.minor = minor;
        d.name = name;
        return d;
    }

    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    std::unique_ptr<TForm1> form;
    std::unique_ptr<sim::Simulator> sim;
    std::shared_ptr<sim::UploadDevice> upload;
};

// Each verdict as the technician sees it: the status line, DEVICE and F/W VER, a
// warning box for a failure, and the update's result.
TEST_F(VerifyTest, EachVerdictIsShownWithWhatTheDeviceNowRuns) {
    struct Case {
        const char* what;
        int silentMs;
        std::optional<sim::FrameDevice> next;
        QString expected;
        Verdict verdict;
        QString status, device, version;
    };
    const Case cases[] = {
        {"new firmware after a restart", 300, Running(1, 5), "", Verdict::Ok,
         "QJ-R1000 V 1.00 b00 -> V 1.05 b00: OK", "QJ-R1000", "V 1.05 b00"},
        {"the same firmware", 0, std::nullopt, "", Verdict::Unchanged,
         "QJ-R1000 V 1.00 b00 -> V 1.00 b00: UNCHANGED", "QJ-R1000", "V 1.00 b00"},
        {"never back", -1, std::nullopt, "", Verdict::NoAnswer, "QJ-R1000 V 1.00 b00 -> no answer: NO-ANSWER", "", ""},
        {"another device", 0, Running(1, 5, "QJ-A2000"), "", Verdict::WrongDevice,
         "QJ-R1000 V 1.00 b00 -> QJ-A2000 V 1.05 b00: WRONG-DEVICE", "QJ-A2000", "V 1.05 b00"},
        {"not the expected firmware", 0, Running(1, 4), "V 1.05", Verdict::Mismatch,
         "QJ-R1000 V 1.00 b00 -> V 1.04 b00: MISMATCH", "QJ-R1000", "V 1.04 b00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        StartDevice({c.silentMs, c.next});
        form->VerifyTimeoutMs = 1500;
        form->edExpectedVersion->setText(c.expected);
        std::optional<bool> finished;
        QObject::connect(form.get(), &TForm1::UpdateFinished, [&](bool ok) { finished = ok; });

        form->DKV_XS_L_KClick();

        EXPECT_TRUE(upload->Current().ended);
        EXPECT_EQ(form->LastUpdate.verdict(), c.verdict);
        EXPECT_EQ(form->StatusText(), c.status);
        EXPECT_EQ(form->LabeledEdit1->Text(), c.device);
        EXPECT_EQ(form->LabeledEdit2->Text(), c.version);
        ASSERT_TRUE(finished.has_value());
        EXPECT_EQ(*finished, !VerdictFails(c.verdict));
        if (VerdictFails(c.verdict)) {
            ASSERT_EQ(boxes.shown.size(), 2u);  // the missing mark's question, then the verdict
            EXPECT_EQ(boxes.shown[1].caption, "Verify after update");
            EXPECT_EQ(boxes.shown[1].icon, MsgIcon::Warning);
            EXPECT_TRUE(boxes.shown[1].text.contains("Check ")) << boxes.shown[1].text.toStdString();
        } else {
            EXPECT_EQ(boxes.shown.size(), 1u);
        }
        EXPECT_TRUE(form->DKV_XS_L_K->isEnabled());
        TearDown();
        boxes.Clear();
    }
}

// A device that already runs the expected version is asked once and gets nothing
// else; without the expectation met, or forced, it is updated.
TEST_F(VerifyTest, ADeviceAtTheExpectedVersionIsSkippedUnlessForced) {
    StartDevice({0, Running(1, 5)});
    form->edExpectedVersion->setText("V 1.00");
    sim->ClearTranscript();

    form->DKV_XS_L_KClick();

    EXPECT_EQ(form->LastUpdate.verdict(), Verdict::Skipped);
    EXPECT_EQ(form->StatusText(), "QJ-R1000 V 1.00 b00: SKIPPED");
    EXPECT_EQ(upload->Requests(sim::UploadStepKind::Start), 0u);
    EXPECT_EQ(boxes.shown.size(), 1u);  // the file's missing mark, answered before anything is sent
    EXPECT_EQ(IdentityRequests(*sim), 1u);

    form->ForceUpdate = true;
    form->edExpectedVersion->setText("V 1.05");
    form->DKV_XS_L_KClick();
    EXPECT_TRUE(upload->Current().ended);
    EXPECT_EQ(form->LastUpdate.verdict(), Verdict::Ok);
    EXPECT_EQ(form->StatusText(), "QJ-R1000 V 1.00 b00 -> V 1.05 b00: OK");
}

// After Read Version on this route and Device ID the device is not asked again
// before the update; a reconnect forgets what was read.
TEST_F(VerifyTest, ReadVersionOnTheSameRouteSparesTheQuestionBefore) {
    StartDevice({0, Running(1, 5)});
    form->btnReadVersionClick();
    ASSERT_EQ(form->LabeledEdit2->Text(), "V 1.00 b00");
    sim->ClearTranscript();
    form->cbVerifyAfterUpdate->setChecked(true);

    form->DKV_XS_L_KClick();

    EXPECT_EQ(form->LastUpdate.verdict(), Verdict::Ok);
    EXPECT_EQ(IdentityRequestsBeforeUpload(*sim), 0u);
    EXPECT_EQ(form->LastUpdate.verification.before()->version, "V 1.00 b00");

    form->Button9Click();
    form->Button9Click();
    sim->ClearTranscript();
    form->VerifyTimeoutMs = 1000;  // the same firmware again: UNCHANGED once the wait is over
    form->DKV_XS_L_KClick();
    EXPECT_EQ(IdentityRequestsBeforeUpload(*sim), 1u);
    EXPECT_EQ(form->LastUpdate.verdict(), Verdict::Unchanged);
}

// The update's guard is held while the restarting device is awaited: nothing
// else can start, and the controls come back with the verdict.
TEST_F(VerifyTest, TheGuardIsHeldUntilTheVerdict) {
    StartDevice({600, Running(1, 5)});
    form->cbVerifyAfterUpdate->setChecked(true);
    bool sawWaiting = false, buttonEnabledWhileWaiting = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (form->StatusText() != "Waiting for the device to answer ...") return;
        sawWaiting = true;
        buttonEnabledWhileWaiting = buttonEnabledWhileWaiting || form->DKV_XS_L_K->isEnabled() ||
                                    !form->Operation.Running();
        form->btnReadVersionClick();  // a click now finds the guard taken
    });
    probe.start(20);

    form->DKV_XS_L_KClick();
    probe.stop();

    EXPECT_TRUE(sawWaiting);
    EXPECT_FALSE(buttonEnabledWhileWaiting);
    EXPECT_EQ(form->LastUpdate.verdict(), Verdict::Ok);
    EXPECT_TRUE(form->DKV_XS_L_K->isEnabled());
    EXPECT_FALSE(form->Operation.Running());
}

// Unticked, the update ends as it always did, without a verdict. What Read Version
// showed before it is history then: the next verified update asks again.
TEST_F(VerifyTest, WithoutVerificationTheUpdateEndsAsBefore) {
    StartDevice({0, Running(1, 5)});
    form->btnReadVersionClick();
    ASSERT_EQ(form->LabeledEdit2->Text(), "V 1.00 b00");
    form->cbVerifyAfterUpdate->setChecked(false);
    form->DKV_XS_L_KClick();
    EXPECT_EQ(form->LastUpdate.verdict(), Verdict::Off);
    EXPECT_EQ(form->StatusText(), "ROM Updata OK.") << boxes.Lines().join("|").toStdString();

    form->cbVerifyAfterUpdate->setChecked(true);
    form->VerifyTimeoutMs = 1000;  // never silent, the same version: UNCHANGED at the end of the wait
    form->DKV_XS_L_KClick();
    ASSERT_TRUE(form->LastUpdate.verification.before().has_value());
    EXPECT_EQ(form->LastUpdate.verification.before()->version, "V 1.05 b00");
    EXPECT_EQ(form->LastUpdate.verdict(), Verdict::Unchanged);
}

// An update that failed once its bytes had gone out may have left a partial image:
// what Read Version showed before it is forgotten, and the next press asks again
// instead of skipping the device on the old answer.
TEST_F(VerifyTest, AFailedUpdateForgetsWhatReadVersionShowed) {
    StartDevice({0, Running(1, 5)});
    form->btnReadVersionClick();
    ASSERT_EQ(form->LabeledEdit2->Text(), "V 1.00 b00");
    upload->AddFault({sim::UploadStepKind::Block, 3, -1, false, 3});  // block 3 and its repeats refused
    form->DKV_XS_L_KClick();
    ASSERT_GT(upload->Requests(sim::UploadStepKind::Block), 0u);
    ASSERT_FALSE(upload->Current().ended);
    upload->ClearFaults();

    sim->ClearTranscript();
    form->edExpectedVersion->setText("V 1.00");
    form->DKV_XS_L_KClick();
    EXPECT_EQ(IdentityRequests(*sim), 1u);
    EXPECT_EQ(form->LastUpdate.verdict(), Verdict::Skipped);
}

// A device that did not answer before the update (the re-run after an interrupted
// one) is asked afterwards all the same when a version is expected, and judged by it.
TEST_F(VerifyTest, ADeviceSilentBeforeIsJudgedByTheExpectedVersion) {
    sim::FrameDevice d;
    // No answer to Read Version until the new firmware runs.
    d.handler = [](const sim::Request& req) -> std::optional<sim::Reply> {
        if (req.command != 0) return std::nullopt;
        sim::Reply none;
        none.noAnswer = true;
        return none;
    };
    upload = std::make_shared<sim::UploadDevice>();
    upload->RestartAfterImage({200, Running(1, 5)});
    sim::UploadDevice::Attach(d, upload);
    sim = std::make_unique<sim::Simulator>();
    sim->SetDevices({d});
    ConnectSerial(*form, sim->StartPty());
    form->VerifyTimeoutMs = 1500;
    form->edExpectedVersion->setText("V 1.05");

    form->DKV_XS_L_KClick();

    EXPECT_TRUE(upload->Current().ended);
    EXPECT_EQ(form->LastUpdate.verdict(), Verdict::Ok);
    EXPECT_EQ(form->StatusText(), "no answer -> QJ-R1000 V 1.05 b00: OK");
    EXPECT_EQ(form->LabeledEdit2->Text(), "V 1.05 b00");
}

}  // namespace
