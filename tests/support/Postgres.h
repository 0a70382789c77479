#pragma once
// A throwaway PostgreSQL server on 127.0.0.1 for the service record's tests: its
// files in a temporary folder, stopped when the test ends however it ends. It can be
// stopped and started again (a restart), or frozen (a server that stops answering
// while its connections stay open).
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <string>
#include <vector>

// The newest installed server's programs, or empty.
QString PostgresBin();

class PostgresServer {
public:
    explicit PostgresServer(QString bin);
    ~PostgresServer();
    // Makes the cluster, starts it on `port` and creates the database "records",
    // owned by the user "zentrup" (trusted, no password).
    bool Start(uint16_t port);
    bool Stop();
    bool StartAgain();
    // SIGSTOP / SIGCONT to the server and every one of its processes.
    bool Freeze();
    void Thaw();
    QString Url() const;
    uint16_t Port() const { return port_; }
    QString LogText() const;

private:
    int Server(std::vector<std::string> args);
    std::string Data() const;
    std::vector<int> Processes() const;

    QString bin_;
    QTemporaryDir dir_;
    std::vector<std::string> asUser_;
    uint16_t port_ = 0;
    bool started_ = false;
    std::vector<int> frozen_;
};

// Runs a program (no shell) in `folder` with its output appended to `log`; its exit status.
int RunLogged(const std::vector<std::string>& args, const QString& folder, const QString& log);
