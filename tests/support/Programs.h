#pragma once
// Runs the built programs (kelvarn-sim, zentrup-cli) as a person would from a shell.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// Path of a program built beside the tests.
QString ProgramPath(const QString& name);

struct ProgramRun {
    int exitCode = -1;
    QString out, err;
};
// Runs a program to its end (at most timeoutMs) and collects its output.
ProgramRun RunProgram(const QString& name, const QStringList& args, int timeoutMs = 30000,
                      const QStringList& extraEnv = {});
// Waits for a started program's end (at most timeoutMs, then it is killed) and
// collects its output.
ProgramRun FinishProgram(QProcess& p, int timeoutMs);

// kelvarn-sim started in the background; stopped (SIGTERM) when destroyed.
class SimProcess {
public:
    // args such as {"--pty"} or {"--tcp", "0", "--udp", "0"}; waits for the line
    // each transport asked for prints (PTY=, TCP=, UDP=, NCU=).
    explicit SimProcess(const QStringList& args);
    ~SimProcess();
    QString ptyPath() const { return pty_; }
    QString tcpPort() const { return tcpPort_; }
    QString udpPort() const { return udpPort_; }
    QString ncuPort() const { return ncuPort_; }
    bool running() const;

private:
    std::unique_ptr<QProcess> proc_;
    QString pty_, tcpPort_, udpPort_, ncuPort_;
};
