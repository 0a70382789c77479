// The window around the loader run: a connection refused at once ends the TCP/IP
// run in its end state, Timer3 does not wake while the run waits for the user to
// close a box, and arming takes the port the box shows.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/TForm1.h"
#include "sim/Simulator.h"
#include "support/Loopback.h"
#include "support/QStringPrinter.h"
#include "support/QtApp.h"
#include "support/Waiting.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {

// A box that stays up for a while, with the window's events running as under a
// modal box, and counts the engine's ticks meanwhile.
class LingeringBoxes : public RecordingMessageBoxes {
public:
    TForm1* form = nullptr;
    int upMs = 600;
    int ticksWhileUp = 0;
    MsgResult Show(const MessageBoxRequest& request) override {
        if (form) {
            const QMetaObject::Connection counting =
                QObject::connect(form->Timer3, &QTimer::timeout, [this] { ++ticksWhileUp; });
            QEventLoop loop;
            QTimer::singleShot(upMs, &loop, &QEventLoop::quit);
            loop.exec();
            QObject::disconnect(counting);
        }
        return RecordingMessageBoxes::Show(request);
    }
};

class LoaderEngine : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        ASSERT_TRUE(dir.isValid());
        form = std::make_unique<TForm1>();
        form->ProgramDirectory = dir.path() + '/';
        form->CSpinEdit3->SetValue(300);
        QFile loader(dir.filePath("ISP_LOADER0.Dat"));
        ASSERT_TRUE(loader.open(QIODevice::WriteOnly));
        loader.write(QByteArray(600, '\x5A'));
    }
    void SelectLoaderFamily() {
        form->rgTypeSelect->SetItemIndex(3);
        form->rgModelSelect->SetItemIndex(11);
    }

    QTemporaryDir dir;
    LingeringBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    std::unique_ptr<TForm1> form;
};

TEST_F(LoaderEngine, AConnectErrorEndsTheTcpRunInItsEndState) {
    form->RadioGroup1->SetItemIndex(1);
    SelectLoaderFamily();
    form->IP->setEditText("127.0.0.1");
    form->PORT->SetText(QString::number(ClosedLoopbackPort()));
    form->Edit1->setText(dir.filePath("fw.bin"));

    ASSERT_TRUE(form->ArmLoaderTcp());
    ASSERT_TRUE(WaitUntil([&] { return !form->Operation.Running(); }, 10000));
    // The end state came next: nothing was opened and nothing handed over.
    EXPECT_FALSE(form->LastLoaderOutcome.loaderOpened);
    EXPECT_EQ(form->LastLoaderOutcome.end, LoaderOutcome::End::ReleaseOnly);
    EXPECT_FALSE(form->link.tcpOpen);
    EXPECT_FALSE(form->LoaderRunning());
    EXPECT_FALSE(form->Timer3->isActive());
    // Only the socket component's own report of its error.
    ASSERT_EQ(boxes.Lines().size(), 1) << boxes.Lines().join('\n').toStdString();
    EXPECT_TRUE(boxes.Lines().front().contains("Socket error")) << boxes.Lines().front().toStdString();
}

TEST_F(LoaderEngine, Timer3TicksSlowlyWhileAStepShowsABox) {
    sim::Simulator sim;
    setenv("ZENTRUP_COM3", sim.StartPty().c_str(), 1);
    form->RadioGroup1->SetItemIndex(0);
    SelectLoaderFamily();
    form->ComboBox2->setCurrentIndex(2);
    // The open step finds no image and says so.
    form->Edit1->setText(dir.filePath("missing.bin"));
    boxes.form = form.get();

    ASSERT_TRUE(form->ArmLoaderSerial());
    ASSERT_TRUE(WaitUntil([&] { return !form->Operation.Running(); }, 10000));
    unsetenv("ZENTRUP_COM3");

    EXPECT_EQ(boxes.Lines(), QStringList{form->Edit1->text() + ": open file error"});
    // 600 ms with the box up: Timer3 stays quiet until the run has ended.
    EXPECT_LE(boxes.ticksWhileUp, 8);
    EXPECT_FALSE(form->Timer3->isActive());
}

// The serial run's port is the box's text: a COM name typed over another item's
// index, in any letter case, or a device path.
TEST_F(LoaderEngine, ArmingTakesThePortTheBoxShows) {
    sim::Simulator sim;
    const std::string pty = sim.StartPty();
    setenv("ZENTRUP_COM3", pty.c_str(), 1);
    form->RadioGroup1->SetItemIndex(0);
    SelectLoaderFamily();
    form->Edit1->setText(dir.filePath("missing.bin"));
    struct Case { const char* text; QString want; };
    const Case cases[] = {{"com3", "Com3"}, {"COM3", "Com3"}, {pty.c_str(), QString::fromStdString(pty)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        form->ComboBox2->setCurrentIndex(0);
        form->ComboBox2->setEditText(c.text);
        ASSERT_TRUE(form->ArmLoaderSerial());
        EXPECT_EQ(form->Label14->text(), c.want);
        ASSERT_TRUE(WaitUntil([&] { return !form->Operation.Running(); }, 10000));
    }
    unsetenv("ZENTRUP_COM3");
}

}  // namespace
