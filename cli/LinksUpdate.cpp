// update FILE --links LINKS [--parallel N]: several links at once. Each link of the
// LINKS file is served by a worker of its own with a connection of its own; the
// devices of one link go one after another (a bus is half-duplex), and up to N links
// run at once.
//
// - A serial or TCP link's worker is zentrup-cli itself, run as `update FILE --ids`
//   with the link's window options and --json: a process per link keeps every
//   connection, port lock and event loop as the single batch has them. Its device
//   events come back as this command's UPDATED lines, with the link's name.
// - A network update (a --no-connect line whose family takes the image over UDP)
//   runs here, on a thread of its own: the devices answer to the tool's one update
//   port, so every network update of the run shares one socket, and each device's
//   acknowledgements are told apart by its address and port.
//
// Before anything is sent, every line is read and checked, and the image is read
// and checked once for each family it is used with: a bad line is a usage error
// naming its line number, a refused image stops the run.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <sys/prctl.h>
#include <unistd.h>

#include "app/TForm1.h"
#include "app/isp/WindowBatch.h"
#include "cli/CliSession.h"
#include "cli/LinksFile.h"
#include "record/DatabaseAddress.h"
#include "isp/BatchUpdate.h"
#include "isp/ImageLoad.h"
#include "isp/ParallelNetworkUpdates.h"
#include "isp/SharedDatagramSocket.h"
#include "isp/UpdateRoute.h"
#include "platform/Interruption.h"
#include "platform/Settings.h"
#include "record/ServiceRecord.h"
#include "toolkit/TRadioGroup.h"

namespace {

// What a network update stopped by Ctrl-C in the middle of its transfer left.
const char* const kAbandoned = "interrupted during the transfer: the device may hold a partial image";

void Say(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// What decides how a link's image is checked: the family, the link mode and the
// routing. Links that share it share the check.
QString FamilyKey(const CliOptions& o) {
    return QStringList{o.family,
                       o.type ? QString::number(*o.type) : "-",
                       o.model ? QString::number(*o.model) : "-",
                       o.tcp ? "tcp" : "com",
                       o.converter ? "converter" : "",
                       o.wifi ? "wifi" : "",
                       o.via,
                       o.pcb ? QString::number(*o.pcb) : "-",
                       o.markPass ? "mark-pass" : "",
                       o.noConnect ? "no-connect" : ""}
        .join('|');
}

// A family's verdict on the image, and for a network update the request every
// device of the family gets.
struct FamilyCheck {
    bool accepted = false;
    bool network = false;
    NetworkTransferRequest request;
    uint16_t devicePort = 0;
    int model = -1, typeGroup = -1;  // how the device is asked at its command port
};

// Checks the image on a hidden window set up for `link` as its worker would be,
// without connecting. nullopt after a usage error (said, with the line number).
std::optional<FamilyCheck> CheckFamily(const LinkLine& link, const QString& file) {
    auto usage = [&](const QString& why) {
        PrintUsageError(QString("%1: line %2: %3").arg("--links").arg(link.lineNumber).arg(why));
        return std::nullopt;
    };
    TForm1 form;
    QString why;
    if (!ApplyWindowOptions(form, link.options, &why)) return usage(why);
    if (link.options.type || link.options.model) ShowModelPageControls(form);
    if (form.DKV_XS_L_K->isHidden() || !form.DKV_XS_L_K->isEnabled())
        return usage("the update button is not shown with this family");
    form.Edit1->setText(file);
    FamilyCheck check;
    const UpdateRoute route = form.UpdateRouteIf(!link.options.noConnect);
    check.network = route == UpdateRoute::NetworkUpdate && link.options.noConnect;
    if (check.network) {
        if (!link.ids.empty()) return usage("a network update reaches the one device at its address: give no --ids");
        check.devicePort = form.UdpDevicePort;
        check.model = form.rgModelSelect->ItemIndex();
        check.typeGroup = form.rgTypeSelect->ItemIndex();
        check.accepted = form.PrepareNetworkRequest(&check.request);
        return check;
    }
    if (route == UpdateRoute::NetworkUpdate)
        return usage("this family takes its image over the network: add --no-connect and give no --ids");
    if (link.ids.empty()) return usage("--ids is missing");
    if (!form.RelayedDeviceIdAccepted(link.ids.back()) || !form.LoaderDeviceIdAccepted(route, link.ids.back()))
        return usage("--ids: an ID this route cannot carry");
    check.accepted = UpdateImageAccepted(form, route);
    return check;
}

// What the workers report, on the event loop's thread.
struct LinkEvents {
    std::function<void(const LinkLine&, uint32_t id, int percent)> progress;
    std::function<void(const LinkLine&, const BatchDeviceResult&)> deviceDone;
    std::function<void()> finished;
};

// One link's worker.
class LinkRun {
public:
    LinkRun(const LinkLine& link, LinkEvents& events) : link_(link), events_(events) {}
    virtual ~LinkRun() = default;
    virtual void Start() = 0;
    // Starts no further device; the one in progress ends whole.
    virtual void FinishCurrentDevice() = 0;
    // Ctrl-C: the current exchange is finished or abandoned, nothing further is sent.
    virtual void Abandon() = 0;
    const LinkLine& Link() const { return link_; }
    // The Device IDs the link reports, in order.
    virtual std::vector<uint32_t> Devices() const { return link_.ids; }

protected:
    const LinkLine& link_;
    LinkEvents& events_;
};

// A serial or TCP link: zentrup-cli `update FILE --ids` as a process of its own.
class ProcessLinkRun : public LinkRun {
public:
    ProcessLinkRun(const LinkLine& link, LinkEvents& events, QStringList arguments)
        : LinkRun(link, events), arguments_(std::move(arguments)) {}

    void Start() override {
        process_.setProgram(QCoreApplication::applicationFilePath());
        process_.setArguments(arguments_);
        // A group of its own: Ctrl-C reaches this command, which hands it on once,
        // where a second one would end the worker at once. A worker whose command
        // is gone stops as after Ctrl-C.
        process_.setChildProcessModifier([] {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGINT);
        });
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] { ReadEvents(); });
        QObject::connect(&process_, &QProcess::readyReadStandardError, &process_, [this] { ReadMessages(); });
        QObject::connect(&process_, &QProcess::finished, &process_, [this](int code, QProcess::ExitStatus status) {
            Ended(status == QProcess::NormalExit ? code : -1);
        });
        QObject::connect(&process_, &QProcess::errorOccurred, &process_, [this](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart) return;
            lastBox_ = "the link's worker did not start: " + process_.errorString();
            Ended(-1);
        });
        process_.start();
    }
    void FinishCurrentDevice() override {
        if (process_.state() != QProcess::NotRunning) process_.closeWriteChannel();
    }
    void Abandon() override {
        abandoned_ = true;
        if (process_.state() == QProcess::Running) ::kill(static_cast<pid_t>(process_.processId()), SIGINT);
    }

private:
    void ReadEvents() {
        out_ += process_.readAllStandardOutput();
        for (qsizetype end; (end = out_.indexOf('\n')) >= 0;) {
            const QByteArray line = out_.left(end);
            out_.remove(0, end + 1);
            Event(QJsonDocument::fromJson(line).object());
        }
    }
    void Event(const QJsonObject& e) {
        const QString event = e.value("event").toString();
        if (event == "device") {
            BatchDeviceResult r;
            r.id = static_cast<uint32_t>(e.value("id").toInteger());
            const QString result = e.value("result").toString();
            for (BatchResult b : {BatchResult::Ok, BatchResult::Failed, BatchResult::Skipped, BatchResult::NotTried})
                if (BatchResultName(b) == result) r.result = b;
            r.said = e.value("text").toString();
            r.versionBefore = e.value("version_before").toString();
            r.versionAfter = e.value("version_after").toString();
            r.verdict = e.value("verdict").toString();
            ++reported_;
            events_.deviceDone(link_, r);
        } else if (event == "progress" && reported_ < link_.ids.size()) {
            events_.progress(link_, link_.ids[reported_], e.value("percent").toInt());
        } else if (event == "box") {
            lastBox_ = e.value("caption").toString() + ": " + e.value("text").toString();
            ReportWorkerBox(e);
        }
    }
    // The worker's human lines, with the link's name (a device's box line names it
    // already: "device 3 (L2): ..."); its progress is shown here.
    void ReadMessages() {
        err_ += process_.readAllStandardError();
        const QString named = QString(" (%1): ").arg(link_.Name());
        for (qsizetype end; (end = err_.indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(err_.left(end));
            err_.remove(0, end + 1);
            if (line.startsWith("progress ")) continue;
            const bool boxOfADevice = line.startsWith("device ") && line.indexOf(named) > 0;
            Say(boxOfADevice ? line : link_.Name() + ": " + line);
        }
    }
    void Ended(int exitCode) {
        if (ended_) return;
        ended_ = true;
        ReadEvents();
        ReadMessages();
        // What the worker did not report: not tried after a stop, failed when the
        // link could not be served at all (its port did not open, say).
        for (size_t i = reported_; i < link_.ids.size(); ++i) {
            BatchDeviceResult r;
            r.id = link_.ids[i];
            if (reported_ == 0 && !abandoned_ && exitCode != 130) {
                r.result = BatchResult::Failed;
                r.said = lastBox_.isEmpty() ? QString("the link's worker ended with exit status %1").arg(exitCode)
                                            : lastBox_;
            }
            events_.deviceDone(link_, r);
        }
        reported_ = link_.ids.size();
        events_.finished();
    }

    QStringList arguments_;
    QProcess process_;
    QByteArray out_, err_;
    size_t reported_ = 0;
    QString lastBox_;
    bool abandoned_ = false;
    bool ended_ = false;
};

// The verdict as the batch line shows it: a failure verdict fails the device
// with the advice as its text.
void ShowNetworkVerdict(const NetworkUpdateResult& r, BatchDeviceResult* result) {
    const bool ok = r.outcome == NetworkTransfer::Outcome::Succeeded;
    if (!r.verification) {
        if (ok) result->verdict = "OFF";
        return;
    }
    const UpdateVerification& v = *r.verification;
    const UpdateVerification::Shown shown = v.ShownFor(ok);
    result->verdict = shown.verdict;
    result->versionBefore = shown.before;
    result->versionAfter = shown.after;
    if (!ok) return;
    if (r.skipped) result->result = BatchResult::Skipped;
    if (VerdictFails(v.verdict())) {
        result->result = BatchResult::Failed;
        result->said = QString("Verify after update: ") + v.Advice();
    } else if (!v.StatusLine().isEmpty()) {
        result->said = v.StatusLine();
    }
}

// A network update, run here over the shared socket; a transient failure (no
// acknowledgement) is tried again, a refusal never.
class NetworkLinkRun : public LinkRun {
public:
    NetworkLinkRun(const LinkLine& link, LinkEvents& events, ParallelNetworkUpdates& updates, NetworkUpdateJob job,
                   int retries, std::function<void(const NetworkUpdateResult&, const QString& said, qint64 ms)> record)
        : LinkRun(link, events), updates_(updates), job_(std::move(job)), retries_(retries),
          record_(std::move(record)) {}

    std::vector<uint32_t> Devices() const override { return {DeviceId()}; }
    void Start() override {
        clock_.start();
        Attempt();
    }
    void FinishCurrentDevice() override { finishing_ = true; }
    void Abandon() override { finishing_ = true; }

private:
    uint32_t DeviceId() const { return link_.options.deviceId.toUInt(); }
    void Attempt() {
        QPointer<QObject> here(&receiver_);
        auto onThread = [here](std::function<void()> f) {
            QMetaObject::invokeMethod(here.data(), std::move(f), Qt::QueuedConnection);
        };
        updates_.Start(
            job_,
            [this, onThread](int percent) { onThread([this, percent] { events_.progress(link_, DeviceId(), percent); }); },
            [this, onThread](const NetworkUpdateResult& r) { onThread([this, r] { Done(r); }); });
    }
    void Done(const NetworkUpdateResult& r) {
        using Outcome = NetworkTransfer::Outcome;
        const bool transient = !r.refused && (r.outcome == Outcome::HeaderFailed || r.outcome == Outcome::BlockFailed ||
                                              r.outcome == Outcome::EndFailed);
        if (transient && attempt_ <= retries_ && !finishing_ && !interruption::Requested()) {
            ++attempt_;
            Say(QString("zentrup-cli: %1: device %2: attempt %3 after: %4")
                    .arg(link_.Name()).arg(DeviceId()).arg(attempt_).arg(r.said));
            Attempt();
            return;
        }
        BatchDeviceResult result;
        result.id = DeviceId();
        const bool ok = r.outcome == Outcome::Succeeded;
        result.result = ok ? BatchResult::Ok : BatchResult::Failed;
        result.said = r.outcome == Outcome::Stopped ? QString(kAbandoned) : r.said;
        ShowNetworkVerdict(r, &result);
        record_(r, result.said, clock_.elapsed());
        events_.deviceDone(link_, result);
        events_.finished();
    }

    ParallelNetworkUpdates& updates_;
    NetworkUpdateJob job_;
    int retries_;
    std::function<void(const NetworkUpdateResult&, const QString&, qint64)> record_;
    QObject receiver_;  // where the transfer's thread hands its reports to
    QElapsedTimer clock_;
    int attempt_ = 1;
    bool finishing_ = false;
};

// The worker's command line: the link's own words, and what the command says for
// every link.
QStringList WorkerArguments(const CliOptions& o, const LinkLine& link, const QString& file, const QString& sha256) {
    // The worker updates only the bytes checked here, and stops starting devices
    // when its input ends.
    QStringList a{"--json", "--batch-control-stdin", "--image-sha256", sha256, "--link-name", link.Name()};
    if (o.noLog) a << "--no-log";
    // An address this tool refuses (one holding a password) never reaches a
    // worker's command line, where every user of the machine could read it: the
    // workers then keep no record, and the refusal is said once (LinksBatch).
    if (o.logDb) {
        if (record::ParseDatabaseAddress(*o.logDb, record::DefaultDatabasePath(), nullptr))
            a << "--log-db" << *o.logDb;
        else
            a << "--no-log";
    }
    // Each worker traces into a file of its own beside the one named.
    if (o.trace) a << "--trace" << (*o.trace == "-" ? QString("-") : *o.trace + "." + link.Name());
    for (const auto& [n, path] : o.maps) a << "--map" << QString("COM%1=%2").arg(n).arg(path);
    if (o.yes) a << "--yes";
    if (o.noInit) a << "--no-init";
    a << link.words << "update" << file;
    if (o.noVerify) a << "--no-verify";
    if (o.verifyTimeoutS) a << "--verify-timeout" << QString::number(*o.verifyTimeoutS);
    if (o.expectVersion) a << "--expect-version" << *o.expectVersion;
    if (o.force) a << "--force";
    if (o.retries > 0) a << "--retries" << QString::number(o.retries);
    return a;
}

class LinksBatch {
public:
    LinksBatch(const CliOptions& o, std::vector<LinkLine> links) : o_(o), links_(std::move(links)) {
        events_.progress = [this](const LinkLine& l, uint32_t id, int percent) { Progress(l, id, percent); };
        events_.deviceDone = [this](const LinkLine& l, const BatchDeviceResult& r) { DeviceDone(l, r); };
        events_.finished = [this] { Finished(); };
    }

    int Run() {
        const QString file = o_.args[0];
        for (const LinkLine& l : links_) total_ += l.ids.empty() ? 1 : l.ids.size();
        // Every line and family first: nothing is sent before all are good.
        image_ = FileBytes(file);
        QMap<QString, FamilyCheck> families;
        for (const LinkLine& l : links_) {
            const QString key = FamilyKey(l.options);
            if (families.contains(key)) continue;
            const std::optional<FamilyCheck> check = CheckFamily(l, file);
            if (!check) return 2;
            if (!check->accepted) {
                PrintSummary(0, total_);
                return 1;
            }
            families.insert(key, *check);
        }
        // The checks read the file themselves: what they took is what was read here.
        if (FileBytes(file) != image_) {
            Say("zentrup-cli: " + file + " changed while it was checked: nothing is updated");
            PrintSummary(0, total_);
            return 1;
        }
        imageSha256_ = Sha256Hex(image_);

        record::Location where = RecordLocation(o_);
        if (o_.logDb && where.enabled) {
            // Said here once for every link, the workers told --no-log.
            QString why;
            if (!record::ParseDatabaseAddress(*o_.logDb, record::DefaultDatabasePath(), &why)) {
                Say("zentrup-cli: the service record was not kept: " + why);
                where.enabled = false;
            }
        }
        SharedDatagramSocket socket(settings::UpdateLocalPort());
        ParallelNetworkUpdates updates(socket);
        record::Recorder recorder(where, [](const QString& line) {
            Say("zentrup-cli: " + line);
        });
        for (const LinkLine& l : links_) {
            const FamilyCheck& family = families[FamilyKey(l.options)];
            if (family.network) {
                NetworkUpdateJob job{*l.options.tcp, family.devicePort, family.request, std::nullopt};
                if (!o_.noVerify || o_.expectVersion) {
                    const VerifySettings settings{!o_.noVerify, o_.expectVersion.value_or(QString()), o_.force,
                                                  o_.verifyTimeoutS.value_or(10) * 1000};
                    const CommandPortPlan where{*l.options.tcp, l.options.port.toUShort(),
                                                l.options.deviceId.toUInt(), family.model, family.typeGroup};
                    job.verify = NetworkVerifyPlan{where, settings};
                }
                auto record = [this, &recorder, &l, port = family.devicePort](const NetworkUpdateResult& r,
                                                                               const QString& said, qint64 ms) {
                    recorder.Keep(NetworkRecord(l, port, r, said, ms));
                };
                pending_.push_back(std::make_unique<NetworkLinkRun>(l, events_, updates, std::move(job), o_.retries,
                                                                    std::move(record)));
            } else {
                pending_.push_back(std::make_unique<ProcessLinkRun>(l, events_, WorkerArguments(o_, l, file, imageSha256_)));
            }
        }

        if (interruption::WakeFd() >= 0) {
            auto* stop = new QSocketNotifier(interruption::WakeFd(), QSocketNotifier::Read, &loop_);
            QObject::connect(stop, &QSocketNotifier::activated, &loop_, [this, &updates, stop] {
                stop->setEnabled(false);
                Interrupt(updates);
            });
        }
        const size_t parallel = o_.parallel ? static_cast<size_t>(*o_.parallel) : pending_.size();
        parallel_ = std::max<size_t>(parallel, 1);
        StartMore();
        if (!startedRuns_.empty()) loop_.exec();
        updates.WaitAll();
        // Links never started: every device not tried.
        for (const auto& run : pending_)
            for (uint32_t id : run->Devices()) {
                BatchDeviceResult notTried;  // NOT-TRIED, nothing said
                notTried.id = id;
                Print(run->Link(), notTried);
            }
        PrintSummary(succeeded_, total_);
        if (interruption::Requested()) return 130;
        return succeeded_ == total_ ? 0 : 1;
    }

private:
    record::Entry NetworkRecord(const LinkLine& l, uint16_t port, const NetworkUpdateResult& r, const QString& said,
                                qint64 ms) const {
        record::Entry e;
        e.operation = "update";
        e.route = "udp";
        e.target = *l.options.tcp + ':' + QString::number(port);
        e.deviceId = l.options.deviceId;
        e.image = QFileInfo(o_.args[0]).fileName();
        e.imageSize = image_.size();
        e.imageSha256 = imageSha256_;
        e.result = r.outcome == NetworkTransfer::Outcome::Succeeded ? "OK"
                   : r.outcome == NetworkTransfer::Outcome::Stopped ? "STOPPED"
                                                                    : "FAILED";
        BatchDeviceResult shown;
        shown.result = BatchResult::Ok;
        ShowNetworkVerdict(r, &shown);
        e.verdict = shown.verdict;
        e.versionBefore = shown.versionBefore;
        e.versionAfter = shown.versionAfter;
        if (e.result == "OK" && shown.result == BatchResult::Failed) e.result = "FAILED";
        if (r.skipped) e.result = "SKIPPED";
        e.detail = said;
        e.durationMs = ms;
        return e;
    }

    void StartMore() {
        // A run that has ended stays in startedRuns_ until the batch ends (its end
        // may still be on the way up the stack); only the count matters here.
        while (!stopping_ && startedRuns_.size() - finished_ < parallel_ && !pending_.empty()) {
            std::unique_ptr<LinkRun> run = std::move(pending_.front());
            pending_.pop_front();
            LinkRun* started = run.get();
            startedRuns_.push_back(std::move(run));
            started->Start();
        }
    }

    void Progress(const LinkLine& l, uint32_t id, int percent) {
        ReportLinkProgress(l.Name(), id, percent);
        // One line for every tenth of the way, per device.
        const int step = percent / 10;
        auto& last = lastStep_[{l.lineNumber, id}];
        if (step == last) return;
        last = step;
        Say(QString("%1 device %2: progress %3%").arg(l.Name()).arg(id).arg(percent));
    }

    void DeviceDone(const LinkLine& l, const BatchDeviceResult& r) {
        Print(l, r);
        if (r.result != BatchResult::Failed) return;
        ++failures_;
        if (o_.maxFailures > 0 && failures_ >= static_cast<size_t>(o_.maxFailures) && !limitReached_) {
            limitReached_ = true;
            Say(QString("zentrup-cli: %1 devices failed: no further device is started").arg(failures_));
            stopping_ = true;
            for (const auto& run : startedRuns_) run->FinishCurrentDevice();
        }
    }

    void Print(const LinkLine& l, const BatchDeviceResult& r) {
        if (r.Succeeded()) ++succeeded_;
        PrintDeviceResult(r, l.Name());
    }

    void Finished() {
        // Called from inside the run: it is let go once the loop is back.
        ++finished_;
        QMetaObject::invokeMethod(&loop_, [this] {
            StartMore();
            if (finished_ == startedRuns_.size() && (pending_.empty() || stopping_)) loop_.quit();
        }, Qt::QueuedConnection);
    }

    void Interrupt(ParallelNetworkUpdates& updates) {
        stopping_ = true;
        for (const auto& run : startedRuns_) run->Abandon();
        updates.StopAll();
    }

    const CliOptions& o_;
    std::vector<LinkLine> links_;
    LinkEvents events_;
    std::deque<std::unique_ptr<LinkRun>> pending_;
    std::vector<std::unique_ptr<LinkRun>> startedRuns_;
    QEventLoop loop_;
    QByteArray image_;
    QString imageSha256_;
    std::map<std::pair<int, uint32_t>, int> lastStep_;
    size_t parallel_ = 1;
    size_t total_ = 0, succeeded_ = 0, failures_ = 0, finished_ = 0;
    bool stopping_ = false, limitReached_ = false;
};

}  // namespace

int RunLinksUpdate(const CliOptions& o) {
    if (o.ids) return PrintUsageError("--links and --ids: the IDs of each link go into its line");
    QFile file(*o.links);
    if (!file.open(QIODevice::ReadOnly)) return PrintUsageError("--links: " + *o.links + ": " + file.errorString());
    QString error;
    std::optional<std::vector<LinkLine>> links = ParseLinks(QString::fromUtf8(file.readAll()), &error);
    if (!links) return PrintUsageError("--links: " + error);
    return LinksBatch(o, std::move(*links)).Run();
}
