/*
 * Runs a private database server through its own command-line programs and reports success by
 * their exit statuses. Start prepares the folder and the cluster, then goes through StartAgain,
 * which a later restart uses too. Server commands pass through Server, which adds the user prefix
 * and logs to run.log in the temporary folder. Freeze and Thaw work by signals on process numbers
 * read from the pid file and /proc, and share the list in frozen_.
 */
#include "support/Postgres.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <csignal>

extern char** environ;

// Waits for the program to end. The result is -1 when it cannot be spawned or waited for, or when
// a signal ended it.
int RunLogged(const std::vector<std::string>& args, const QString& folder, const QString& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, QFile::encodeName(log).constData(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // File actions run in the order added: standard error joins the log opened just above, and a
    // relative log path is resolved before the folder changes.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, QFile::encodeName(folder).constData());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QString PostgresBin() {
    // Reversed name order tries 16 before 15; a version lacking initdb or pg_ctl is passed over.
    const QStringList versions =
        QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    for (const QString& v : versions) {
        const QString bin = "/usr/lib/postgresql/" + v + "/bin";
        if (QFile::exists(bin + "/initdb") && QFile::exists(bin + "/pg_ctl")) return bin;
    }
    return {};
}

PostgresServer::PostgresServer(QString bin) : bin_(std::move(bin)) {}

PostgresServer::~PostgresServer() {
    // Stopped processes would not act on the shutdown request, so they are continued first.
    Thaw();
    if (started_) Server({bin_.toStdString() + "/pg_ctl", "-D", Data(), "-m", "immediate", "stop"});
}

std::string PostgresServer::Data() const { return dir_.filePath("data").toStdString(); }

int PostgresServer::Server(std::vector<std::string> args) {
    // The prefix is empty unless Start found itself running as root.
    args.insert(args.begin(), asUser_.begin(), asUser_.end());
    return RunLogged(args, dir_.path(), dir_.filePath("run.log"));
}

bool PostgresServer::Start(uint16_t port) {
    port_ = port;
    if (!dir_.isValid()) return false;
    // The server refuses to run as root: under root it runs as nobody.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        // initdb runs as nobody and must be able to create the data folder in here.
        if (!nobody || ::chown(QFile::encodeName(dir_.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
            return false;
        asUser_ = {"runuser", "-u", "nobody", "--"};
    }
    if (Server({bin_.toStdString() + "/initdb", "-D", Data(), "-U", "zentrup", "--auth=trust", "--no-locale", "-E",
                "UTF8"}) != 0)
        return false;
    // createdb connects over TCP as a client, so it needs the server up but not the user prefix.
    return StartAgain() &&
           RunLogged({bin_.toStdString() + "/createdb", "-h", "127.0.0.1", "-p", std::to_string(port_), "-U",
                      "zentrup", "records"},
                     dir_.path(), dir_.filePath("run.log")) == 0;
}

bool PostgresServer::StartAgain() {
    // The socket goes into the temporary folder, away from the system's default socket folder.
    const std::string options =
        "-k " + dir_.path().toStdString() + " -p " + std::to_string(port_) + " -c listen_addresses=127.0.0.1";
    // With -w, pg_ctl returns once the server is ready or the wait has failed, so callers can
    // connect straight after success.
    started_ = Server({bin_.toStdString() + "/pg_ctl", "-D", Data(), "-l", Data() + "/server.log", "-o", options,
                       "-w", "start"}) == 0;
    return started_;
}

bool PostgresServer::Stop() {
    if (!started_) return true;
    // A failed stop leaves started_ true, so the destructor tries again.
    started_ = Server({bin_.toStdString() + "/pg_ctl", "-D", Data(), "-m", "fast", "-w", "stop"}) != 0;
    return !started_;
}

std::vector<int> PostgresServer::Processes() const {
    std::vector<int> pids;
    QFile pidFile(QString::fromStdString(Data()) + "/postmaster.pid");
    if (!pidFile.open(QIODevice::ReadOnly)) return pids;
    // The first line of postmaster.pid holds the server's process number; a missing file or
    // unusable number gives an empty list.
    const int server = QString::fromLatin1(pidFile.readLine()).trimmed().toInt();
    if (server <= 0) return pids;
    pids.push_back(server);
    // Its children: one process per connection, and the server's own helpers.
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromLatin1(stat.readAll());
        // The command name in parentheses may itself hold spaces or parentheses, so splitting
        // starts after the last one. From "812 (postgres) S 800 ..." this leaves "S" and "800",
        // and the second is the parent's number.
        const QStringList after = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 1 && after[1].toInt() == server) pids.push_back(entry.toInt());
    }
    return pids;
}

bool PostgresServer::Freeze() {
    // The list is kept so that Thaw continues the same processes, even those started before a
    // changed pid file.
    frozen_ = Processes();
    for (int pid : frozen_) ::kill(pid, SIGSTOP);
    return !frozen_.empty();
}

void PostgresServer::Thaw() {
    // With nothing frozen this does nothing, which lets the destructor call it unconditionally.
    for (int pid : frozen_) ::kill(pid, SIGCONT);
    frozen_.clear();
}

QString PostgresServer::Url() const { return QString("postgresql://zentrup@127.0.0.1:%1/records").arg(port_); }

QString PostgresServer::LogText() const {
    QFile f(dir_.filePath("run.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}
