// Why a connect failed: after the window's "Can't connect !!!!" box the device
// path or address:port and the reason follow, on the status bar and, in
// zentrup-cli, as the next line on standard error.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "app/TForm1.h"
#include "platform/SerialDevice.h"
#include "support/Loopback.h"
#include "support/Programs.h"
#include "support/QtApp.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {
// Provokes connects that fail in known ways and checks that window and command line name the same
// target and reason. The fixture prepares a plain file, a locked pseudo-terminal and a refused
// port, and Cases() turns them into one table for both tests. One test drives a TForm1 in this
// process, the other starts zentrup-cli, so the wording has to agree between them. The permission
// texts are checked by calling SerialOpenFailureReason directly.
const QString kPermissionHint =
    "Permission denied (add your user to the dialout group: sudo usermod -aG dialout $USER, then log in again)";

// A pseudo-terminal whose slave this test holds open and locked, as another
// program holding the port would.
struct LockedPty {
    int master = -1;
    int slave = -1;
    QString path;
    LockedPty() {
        // O_NOCTTY keeps the terminal from becoming this process's controlling one. The slave can
        // be opened only after grantpt and unlockpt.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        path = QString::fromLocal8Bit(ptsname(master));
        slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
        // An flock lock belongs to the open file description, not to the process, so it also
        // conflicts with the window test's own open of the path in this process. LOCK_NB makes a
        // failure return at once instead of hanging the test.
        locked = slave >= 0 && flock(slave, LOCK_EX | LOCK_NB) == 0;
    }
    ~LockedPty() {
        if (slave >= 0) ::close(slave);
        ::close(master);
    }
    // SetUp asserts this, so a failed open or lock stops the test there instead of surfacing later
    // as a wrong reason.
    bool locked = false;
};

// For a serial case, target is both what the test enters and the start of the expected message.
// For TCP it serves the message only, as address:port; the tests enter the address and refusedPort
// separately.
struct Case {
    const char* name;
    bool tcp;
    QString target;  // device path, or the loopback port for TCP
    QString reason;
};

class ConnectReasons : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        regularFile = dir.filePath("not-a-port");
        QFile f(regularFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("plain bytes");
        // Closed before the case runs, so the path is an ordinary file with its bytes written out.
        f.close();
        ASSERT_TRUE(pty.locked) << "the test could not lock its pseudo-terminal";
        refusedPort = ClosedLoopbackPort();
    }
    // Call it after SetUp: before that, regularFile is empty and refusedPort is 0.
    std::vector<Case> Cases() const {
        return {
            {"missing path", false, "/dev/zentrup-missing", "No such file or directory"},
            {"regular file", false, regularFile, "not a serial port"},
            {"locked port", false, pty.path, "in use by another program"},
            {"refused port", true, "127.0.0.1:" + QString::number(refusedPort), "Connection refused"},
        };
    }
    QTemporaryDir dir;
    QString regularFile;
    LockedPty pty;
    uint16_t refusedPort = 0;
};
}  // namespace

TEST(ConnectReasonText, FromTheErrnoOfTheFailedStep) {
    // As root no permission error can be provoked: the composition is checked here.
    EXPECT_EQ(QString::fromStdString(SerialOpenFailureReason(EACCES)), kPermissionHint);
    // EPERM keeps the dialout hint and changes only the system's text in front. The copy is needed
    // because replace() edits the string in place.
    EXPECT_EQ(QString::fromStdString(SerialOpenFailureReason(EPERM)),
              QString(kPermissionHint).replace("Permission denied", "Operation not permitted"));
    // A terminal call on something that is no terminal, such as the fixture's regular file, sets
    // ENOTTY.
    EXPECT_EQ(SerialOpenFailureReason(ENOTTY), "not a serial port");
    EXPECT_EQ(SerialOpenFailureReason(EWOULDBLOCK), "in use by another program");
    EXPECT_EQ(SerialOpenFailureReason(EBUSY), "in use by another program");
    EXPECT_EQ(SerialOpenFailureReason(ENOENT), "No such file or directory");
}

TEST_F(ConnectReasons, WindowShowsTheReasonOnTheStatusBarAfterTheBox) {
    EnsureQtApp();
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Declared before the form, so the recorder is still in place while the form is destroyed.
        // Each case gets a new form, and no status text carries over.
        RecordingMessageBoxes boxes;
        ScopedMessageBoxService scoped(&boxes);
        TForm1 form;
        QStringList signalled;
        QObject::connect(&form, &TForm1::ConnectFailed, [&](const QString& target, const QString& reason) {
            signalled << target + ": " + reason;
        });
        if (c.tcp) {
            form.RadioGroup1->SetItemIndex(1);
            form.IP->setEditText("127.0.0.1");
            form.PORT->SetText(QString::number(refusedPort));
        } else {
            form.ComboBox2->setEditText(c.target);
        }
        EXPECT_EQ(form.ConnectLink(), -1);
        EXPECT_EQ(boxes.Lines(), QStringList{"Error: Can't connect !!!!"});
        const QString expected = c.target + ": " + c.reason;
        EXPECT_EQ(form.StatusText(), expected);
        // Comparing the whole list also catches a signal sent twice.
        EXPECT_EQ(signalled, QStringList{expected});
        EXPECT_FALSE(form.LinkConnected());
    }
}

TEST_F(ConnectReasons, CliPrintsTheReasonLineRightAfterTheBoxLine) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const QStringList where = c.tcp ? QStringList{"--tcp", "127.0.0.1", "--port", QString::number(refusedPort)}
                                        : QStringList{"--com", c.target};
        const auto r = RunProgram("zentrup-cli", where + QStringList{"frame", "narrow", "0", "65"});
        EXPECT_EQ(r.exitCode, 1);
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        const qsizetype box = lines.indexOf("Error: Can't connect !!!!");
        ASSERT_GE(box, 0) << r.err.toStdString();
        // Guards the index below: with the box line last, say box 0 of 1 line, 1 < 1 fails and the
        // test stops here.
        ASSERT_LT(box + 1, lines.size()) << r.err.toStdString();
        EXPECT_EQ(lines[box + 1], "zentrup-cli: " + c.target + ": " + c.reason);
    }
}
