// The Recorder: the records of one run, written in order by a thread of their own so
// that a database that is slow, restarting or stalled never holds up the window, a
// scan or an update. The thread owns the store (a connection belongs to the thread
// that opened it); the Recorder's own thread only queues, waits in its event loop
// where it must wait, and hears back through queued calls.
#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "record/ServiceRecord.h"
#include "record/ThreadsLeftRunning.h"

namespace record {
namespace {

// Records set aside while the database cannot be reached; beyond this many the
// oldest are given up.
constexpr size_t kMostSetAside = 10000;

// The login name of whoever runs the tool: the account database first, as USER is
// whatever the shell was given.
QString LoginName() {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}

// What a row that never got its end says: the operation was cut off (killed, a
// crash, a second Ctrl-C) and what the device may hold now.
QString NotEndedDetail(const QString& operation) {
    const QString head = "the operation did not end (the program was stopped at once, killed or crashed)";
    if (operation == "update")
        return head + ": the device may hold a partial image and may not start: update it again";
    if (operation == "init") return head + ": the device may be partly initialized: initialize it again";
    if (operation == "params") return head + ": the device may hold part of the new parameters";
    if (operation == "cards") return head + ": the controller may hold part of the card changes";
    return head;
}

}  // namespace

struct Recorder::Writer {
    enum class Kind { Keep, Start, Finish };
    struct Job {
        Kind kind = Kind::Keep;
        Ticket ticket = 0;
        Entry entry;
        bool retried = false;
    };

    explicit Writer(Location w) : where(std::move(w)) {}

    // ---- Shared with the Recorder's thread, under m --------------------------------
    Location where;
    std::mutex m;
    std::condition_variable wake;     // the writer: a job, or the end
    std::condition_variable settled;  // the Recorder: a job done, or the writer ended
    std::deque<Job> queue;
    bool busy = false;
    bool quit = false;
    bool ended = false;
    bool leftRunning = false;  // the Recorder stopped waiting for this thread
    std::set<Ticket> tried;    // start rows tried, written or not
    std::set<Ticket> started;  // start rows written
    bool warned = false;
    QString warning;           // said once, not yet delivered
    QObject* owner = nullptr;  // hears of each job done; null once the Recorder is gone
    std::function<void()> notice;

    // ---- The writer thread's own -----------------------------------------------------
    std::unique_ptr<Store> store;
    bool opened = false;
    bool broken = false;
    std::map<Ticket, int64_t> rows;
    std::deque<Job> setAside;

    void Say(const QString& why) {
        std::lock_guard<std::mutex> lock(m);
        if (warned) return;
        warned = true;
        // One line, whatever the driver's message held.
        warning = "the service record was not kept: " + why.simplified();
    }

    // Under m.
    void Notify() {
        if (owner && notice && QCoreApplication::instance())
            QMetaObject::invokeMethod(owner, notice, Qt::QueuedConnection);
    }

    void Run() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m);
                wake.wait(lock, [this] { return quit || !queue.empty(); });
                if (queue.empty()) break;
                job = std::move(queue.front());
                queue.pop_front();
                busy = true;
            }
            const Kind kind = job.kind;
            const Ticket ticket = job.ticket;
            Guarded([&] { Process(std::move(job)); });
            std::lock_guard<std::mutex> lock(m);
            busy = false;
            if (kind == Kind::Start) tried.insert(ticket);
            settled.notify_all();
            Notify();
        }
        // The end of the run: what was set aside gets its last try.
        Guarded([this] {
            if (store && !setAside.empty() && (!broken || Reconnected())) RetrySetAside();
            store.reset();
        });
        std::lock_guard<std::mutex> lock(m);
        ended = true;
        settled.notify_all();
        if (leftRunning) LeftThreadEnded();
    }

    // A record is worth less than the operation it describes: nothing here may end
    // the program.
    void Guarded(const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            Say(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            Say("an unexpected error");
        }
    }

    void Process(Job job) {
        if (!opened) {
            // One try per run: a store that cannot be opened (a read-only folder, a
            // server that is down) would cost every later record the same wait.
            opened = true;
            QString why;
            store = OpenStore(where, &why);
            if (!store) Say(why);
        }
        if (!store) return;
        if (broken) {
            // The server went away (a restart): the connection is opened again with
            // this record, and what was set aside meanwhile goes first.
            if (!Reconnected()) return SetAside(std::move(job));
            RetrySetAside();
        }
        QString why;
        if (Apply(job, &why)) return;
        broken = true;
        Say(why);
        SetAside(std::move(job));
    }

    bool Reconnected() {
        QString why;
        if (!store->Reconnect(&why)) return false;
        broken = false;
        return true;
    }

    // Each record set aside is tried once more; one that fails again on a
    // connection that has just been made is given up.
    void RetrySetAside() {
        std::deque<Job> earlier = std::move(setAside);
        setAside.clear();
        for (Job& job : earlier) {
            if (broken) {
                SetAside(std::move(job));
                continue;
            }
            QString why;
            if (Apply(job, &why)) continue;
            broken = true;
            if (!job.retried) {
                job.retried = true;
                SetAside(std::move(job));
            }
        }
    }

    void SetAside(Job job) {
        if (setAside.size() >= kMostSetAside) setAside.pop_front();
        setAside.push_back(std::move(job));
    }

    bool Apply(const Job& job, QString* why) {
        switch (job.kind) {
        case Kind::Keep: return store->Write(job.entry, why);
        case Kind::Start: {
            const std::optional<int64_t> row = store->WriteStart(job.entry, why);
            if (!row) return false;
            rows[job.ticket] = *row;
            std::lock_guard<std::mutex> lock(m);
            started.insert(job.ticket);
            return true;
        }
        case Kind::Finish: {
            const auto row = rows.find(job.ticket);
            // A start row that was never written: the whole record at once.
            if (row == rows.end()) return store->Write(job.entry, why);
            if (!store->WriteEnd(row->second, job.entry, why)) return false;
            rows.erase(row);
            return true;
        }
        }
        return false;
    }
};

Recorder::Recorder(Location where, std::function<void(const QString&)> warn)
    : where_(std::move(where)), warn_(std::move(warn)) {}

Recorder::~Recorder() {
    if (!writer_) return;
    std::shared_ptr<Writer> w = writer_;
    std::unique_lock<std::mutex> lock(w->m);
    w->quit = true;
    w->wake.notify_all();
    const bool ended = w->settled.wait_for(lock, std::chrono::milliseconds(kFlushMs), [&] { return w->ended; });
    if (!ended && !w->warned) {
        w->warned = true;
        w->warning = QString("the service record was not kept: the database did not answer within %1 s")
                         .arg(kFlushMs / 1000);
    }
    w->owner = nullptr;
    if (ended) {
        lock.unlock();
        thread_.join();
    } else {
        // The thread may be inside the client library, waiting on a server that
        // stopped answering: it keeps its own share of the writer and is left to
        // run on; it tells its end.
        w->leftRunning = true;
        LeaveRunning(std::move(thread_));
        lock.unlock();
    }
    delete owner_;
    Deliver();
}

Recorder::Ticket Recorder::Queue(int kind, Entry entry, Ticket ticket) {
    if (!where_.enabled) return 0;
    if (!writer_) {
        writer_ = std::make_shared<Writer>(where_);
        owner_ = new QObject;
        writer_->owner = owner_;
        writer_->notice = [this] { Deliver(); };
        thread_ = std::thread([w = writer_] { w->Run(); });
    }
    static const QString login = LoginName();
    static const QString host = QSysInfo::machineHostName();
    if (!entry.time.isValid()) entry.time = QDateTime::currentDateTimeUtc();
    if (entry.user.isEmpty()) entry.user = login;
    if (entry.host.isEmpty()) entry.host = host;
    entry.deviceId = CanonicalDeviceId(entry.deviceId);
    // An update that went through without the device being asked afterwards, or
    // that has not ended, leaves no version anyone read: the old one is not current.
    if (entry.operation == "update" && entry.versionAfter.isEmpty() &&
        (entry.result == "OK" || entry.result == kInterrupted))
        entry.versionAfter = kUnknownVersion;
    Writer::Job job;
    job.kind = static_cast<Writer::Kind>(kind);
    job.ticket = ticket != 0 ? ticket : next_++;
    job.entry = std::move(entry);
    ticket = job.ticket;
    std::lock_guard<std::mutex> lock(writer_->m);
    writer_->queue.push_back(std::move(job));
    writer_->wake.notify_all();
    return ticket;
}

void Recorder::Keep(Entry entry) { Queue(static_cast<int>(Writer::Kind::Keep), std::move(entry)); }

Recorder::Ticket Recorder::Start(Entry entry) {
    entry.result = kInterrupted;
    if (entry.detail.isEmpty()) entry.detail = NotEndedDetail(entry.operation);
    return Queue(static_cast<int>(Writer::Kind::Start), std::move(entry));
}

void Recorder::Finish(Ticket ticket, Entry entry) {
    if (ticket == 0) return Keep(std::move(entry));
    Queue(static_cast<int>(Writer::Kind::Finish), std::move(entry), ticket);
}

bool Recorder::WaitFor(const std::function<bool()>& done, int mostMs) {
    if (!writer_) return true;
    const auto test = [&] {
        std::lock_guard<std::mutex> lock(writer_->m);
        return done();
    };
    if (QCoreApplication::instance() && QThread::currentThread() == owner_->thread()) {
        // In the event loop: the window keeps painting and answering meanwhile.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        waiting_ = [&] {
            if (test()) loop.quit();
        };
        timer.start(mostMs);
        if (!test()) loop.exec();
        waiting_ = nullptr;
        // A warning whose notice has not come round yet is said now.
        Deliver();
        return test();
    }
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(writer_->m);
        finished = writer_->settled.wait_for(lock, std::chrono::milliseconds(mostMs), done);
    }
    // Without an event loop the writer's warning is said here.
    if (QThread::currentThread() == owner_->thread()) Deliver();
    return finished;
}

bool Recorder::WaitStarted(Ticket ticket, int mostMs) {
    if (!writer_ || ticket == 0) return false;
    WaitFor([&] { return writer_->tried.count(ticket) > 0; }, mostMs);
    std::lock_guard<std::mutex> lock(writer_->m);
    return writer_->started.count(ticket) > 0;
}

bool Recorder::WaitIdle(int mostMs) {
    return WaitFor([this] { return writer_->queue.empty() && !writer_->busy; }, mostMs);
}

void Recorder::Deliver() {
    QString line;
    if (writer_) {
        std::lock_guard<std::mutex> lock(writer_->m);
        line = std::move(writer_->warning);
        writer_->warning.clear();
    }
    if (!line.isEmpty() && warn_) {
        try {
            warn_(line);
        } catch (...) {
        }
    }
    if (waiting_) waiting_();
}

}  // namespace record
