/*
 * Runs the built programs as child processes and gathers what they print. RunProgram starts one
 * and hands it to FinishProgram, which waits for the end, or kills it at the time limit, and reads
 * both streams into a ProgramRun. SimProcess leaves its child running instead: the constructor
 * reads standard output until the expected transport lines have come, and the destructor ends the
 * process.
 */
#include "support/Programs.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

QString ProgramPath(const QString& name) {
    QString dir = qEnvironmentVariable("ZENTRUP_BIN_DIR", QStringLiteral(ZENTRUP_BIN_DIR));
    return dir + "/" + name;
}

ProgramRun RunProgram(const QString& name, const QStringList& args, int timeoutMs, const QStringList& extraEnv) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Splits at the first '=', so a value may hold further ones: "A=b=c" sets A to "b=c".
    for (const QString& kv : extraEnv) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(env);
    p.start(ProgramPath(name), args);
    // A program that does not start gives the default result: exit code -1 and no output.
    if (!p.waitForStarted(5000)) return {};
    // Ends the child's standard input, so that a program reading it meets end of file instead of
    // waiting for a person.
    p.closeWriteChannel();
    return FinishProgram(p, timeoutMs);
}

ProgramRun FinishProgram(QProcess& p, int timeoutMs) {
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    ProgramRun r;
    // A program that crashed or was killed at the time limit gives -1, which keeps it apart from a
    // normal exit.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

SimProcess::SimProcess(const QStringList& args) : proc_(std::make_unique<QProcess>()) {
    proc_->start(ProgramPath("kelvarn-sim"), args);
    proc_->waitForStarted(5000);
    // Without any transport option the simulator opens a pseudo-terminal.
    const bool wantTcp = args.contains("--tcp"), wantUdp = args.contains("--udp"), wantNcu = args.contains("--ncu");
    const bool wantPty = args.contains("--pty") || (!wantTcp && !wantUdp && !wantNcu);
    auto allSeen = [&] {
        return (!wantPty || !pty_.isEmpty()) && (!wantTcp || !tcpPort_.isEmpty()) &&
               (!wantUdp || !udpPort_.isEmpty()) && (!wantNcu || !ncuPort_.isEmpty());
    };
    QDeadlineTimer deadline(10000);
    QString seen;
    while (!deadline.hasExpired() && !allSeen() && proc_->state() != QProcess::NotRunning) {
        proc_->waitForReadyRead(100);
        // Keeps all text read so far, because a read can end in the middle of a line and the
        // prefix tests need a line from its start.
        seen += QString::fromUtf8(proc_->readAllStandardOutput());
        for (const QString& line : seen.split('\n')) {
            if (line.startsWith("PTY=")) pty_ = line.mid(4).trimmed();
            if (line.startsWith("TCP=")) tcpPort_ = line.section(':', -1).trimmed();
            if (line.startsWith("UDP=")) udpPort_ = line.section(':', -1).trimmed();
            if (line.startsWith("NCU=")) ncuPort_ = line.section(':', -1).trimmed();
        }
    }
}

SimProcess::~SimProcess() {
    if (proc_->state() != QProcess::NotRunning) {
        proc_->terminate();
        if (!proc_->waitForFinished(5000)) {
            proc_->kill();
            proc_->waitForFinished();
        }
    }
}

bool SimProcess::running() const { return proc_->state() == QProcess::Running; }
