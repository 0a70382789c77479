// Ctrl-C during a zentrup-cli update over a pseudo-terminal: the command stops at
// its next wait, closes the port and says what the device may hold.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "support/Images.h"
#include "support/Programs.h"

namespace {

// Waits, with a deadline, until the process wrote `text` on standard error; what
// it wrote so far is kept in *seen.
bool WaitForError(QProcess& p, const QString& text, QString* seen, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!seen->contains(text) && !deadline.hasExpired() && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        *seen += QString::fromUtf8(p.readAllStandardError());
    }
    return seen->contains(text);
}

}  // namespace

TEST(CliInterrupt, SigintDuringAnUploadExits130AndFreesThePort) {
    struct Case {
        int signal;
        const char* name;
    };
    for (const Case c : {Case{SIGINT, "SIGINT"}, Case{SIGTERM, "SIGTERM"}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = WriteBytesFile(dir.filePath("fw.bin"), Firmware(20000));
        const QString received = dir.filePath("received.bin");
        SimProcess sim({"--pty", "--upload-to", received});
        ASSERT_FALSE(sim.ptyPath().isEmpty());

        QProcess cli;
        cli.start(ProgramPath("zentrup-cli"),
                  {"--com", sim.ptyPath(), "--yes", "--no-init", "update", file});
        ASSERT_TRUE(cli.waitForStarted(5000));
        QString err;
        ASSERT_TRUE(WaitForError(cli, "progress 4%", &err, 30000)) << err.toStdString();
        ::kill(static_cast<pid_t>(cli.processId()), c.signal);
        ASSERT_TRUE(cli.waitForFinished(5000)) << "no end within 5 s of the signal";
        err += QString::fromUtf8(cli.readAllStandardError());

        EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(cli.exitCode(), 130);
        const QString last = err.trimmed().section('\n', -1);
        EXPECT_TRUE(last.startsWith(QString("zentrup-cli: interrupted (%1) during update: ").arg(c.name)))
            << err.toStdString();
        EXPECT_TRUE(last.contains("partial image")) << last.toStdString();
        // Nothing of the stopped run's later boxes reaches the user.
        EXPECT_FALSE(err.contains("ROM Updata OK")) << err.toStdString();
        EXPECT_NE(QFileInfo(received).size(), 20000);

        // Another program opens and locks the port at once.
        QProcess other;
        other.start("flock", {"--nonblock", "--exclusive", sim.ptyPath(), "true"});
        ASSERT_TRUE(other.waitForFinished(5000));
        EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    }
}
