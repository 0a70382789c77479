// What the verification after an update costs, against simulated devices on one
// pseudo-terminal at real pauses. The ideal of each case is what the devices
// themselves make necessary: their start-up after an image and one Read Version
// exchange per question that has to be asked. One exchange is measured on the
// connected link itself (a few quiet Read Versions of a device that answers, the
// median).
//  - verify_ratio: the time verification adds to one update (a 4 KiB image, no
//    Initialize), over the ideal. Added time: the median update with "Verify after
//    update" ticked minus the median with it unticked, each against a fresh device
//    that is silent for 1.5 s after the image and then runs V 1.05. Ideal: the
//    start-up and two exchanges, since the device is asked before the first byte
//    (nothing from a Read Version on this connection is known, and the verdict
//    needs what it ran before) and once it is back. Target: at most 1.10.
//    Also reported, verify_ratio_beyond_tail: the update without verification goes
//    on after the image (the serial line is reopened at the user's rate, a
//    second's pause) while the device starts, so only the start-up beyond that
//    tail is the verification's own wait; against that the once-a-second rhythm
//    of the questions shows.
//  - restart_ratio: the restart wait, from the moment the device took the end of
//    its image (its start-up begins) to the verdict, over the ideal: the device's
//    start-up and one Read Version once it is back. The questions while it restarts
//    come about every 250 ms, so the verdict follows its return within a fraction
//    of that. Target: at most 1.15.
//  - current_ratio: a batch over 8 devices that all run V 1.05 already, with
//    V 1.05 expected: each device is asked once and skipped. Wall time of the
//    batch (the link already connected) over 8 exchanges. Target: at most 1.10.
#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "cli/CliOptions.h"
#include "cli/CliSession.h"
#include "sim/Simulator.h"
#include "sim/UploadDevice.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TRadioGroup.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr size_t kImageBytes = 4 * 1024;
constexpr int kStartUpMs = 1500;   // how long a device stays silent after its image
constexpr uint8_t kNewMinor = 0x05;  // V 1.05
constexpr int kUpdateRuns = 5;     // per setting of the box, each on a fresh device
constexpr int kExchangeAsks = 9;
constexpr uint32_t kCurrentDevices = 8;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Devices 1..count on one pseudo-terminal, running V 1.<minor>; with `restart`,
// each goes silent after an image and comes back as that says.
struct Line {
    Line(uint32_t count, uint8_t minor, std::optional<sim::UploadDevice::Restart> restart = std::nullopt) {
        std::vector<sim::FrameDevice> devices = sim::UploadDevice::Bus(count, &uploads);
        for (sim::FrameDevice& d : devices) d.minor = minor;
        if (restart)
            for (const auto& u : uploads) u->RestartAfterImage(*restart);
        sim.SetDevices(std::move(devices));
        pty = QString::fromStdString(sim.StartPty());
    }
    sim::Simulator sim;
    std::vector<std::shared_ptr<sim::UploadDevice>> uploads;
    QString pty;
};

sim::FrameDevice RunningNewVersion() {
    sim::FrameDevice d;
    d.major = 1;
    d.minor = kNewMinor;
    return d;
}

std::unique_ptr<TForm1> ConnectedWindow(const Line& line, const QString& image) {
    auto form = std::make_unique<TForm1>();
    form->RadioGroup1->SetItemIndex(kModeCom);
    form->ComboBox2->setEditText(line.pty);
    form->cb_Initialize_CheckBox->setChecked(false);
    form->Edit1->setText(image);
    form->Device_ID->setText("1");
    if (form->ConnectLink() != 1) return nullptr;
    return form;
}

// How long quiet Read Versions of Device_ID take, asked as the verification asks
// them, a few times (empty when the device did not answer one of them).
std::vector<double> ExchangeTimes(TForm1& form) {
    std::vector<double> times;
    for (int i = 0; i < kExchangeAsks; ++i) {
        const auto start = Clock::now();
        if (!form.AskDeviceIdentity(form.DeviceIdNow())) return {};
        times.push_back(Seconds(start));
    }
    return times;
}

bool IsIdentityQuestion(const sim::TranscriptEntry& e) {
    return e.dir == sim::TranscriptEntry::Received && e.request && e.request->command == 0 && e.request->sub == 0x65;
}
bool IsUploadEnd(const sim::TranscriptEntry& e) {
    return e.dir == sim::TranscriptEntry::Received && e.request && e.request->command == 1 && e.request->sub == 0x68;
}

// When the device was asked who it is after its image ended, in seconds from the end.
std::vector<double> AsksAfterTheEnd(const sim::Simulator& s) {
    std::vector<double> asks;
    std::optional<uint64_t> endedMs;
    for (const sim::TranscriptEntry& e : s.Transcript()) {
        if (IsUploadEnd(e)) endedMs = e.msSinceStart;
        else if (endedMs && IsIdentityQuestion(e)) asks.push_back((e.msSinceStart - *endedMs) / 1000.0);
    }
    return asks;
}

struct UpdateRun {
    double seconds = 0;        // the press of the update button
    double afterImageS = 0;    // of it, the part after the device took the image's end
    std::vector<double> asksAfterEnd;
};

// One press of the update button on a fresh device, the link connected before.
// With verification, the exchanges measured on the same link are added to *exchanges.
std::optional<UpdateRun> UpdateOnce(const QString& image, bool verify, std::vector<double>* exchanges,
                                    std::string* why) {
    Line line(1, 0x00, sim::UploadDevice::Restart{kStartUpMs, RunningNewVersion()});
    auto form = ConnectedWindow(line, image);
    if (!form) {
        *why = "cannot connect";
        return std::nullopt;
    }
    form->cbVerifyAfterUpdate->setChecked(verify);
    if (verify) {
        const std::vector<double> times = ExchangeTimes(*form);
        if (times.empty()) {
            *why = "the device did not answer Read Version";
            return std::nullopt;
        }
        exchanges->insert(exchanges->end(), times.begin(), times.end());
        line.sim.ClearTranscript();
    }
    // The device's start-up runs from the moment it took the end of the image.
    auto imageEnded = std::make_shared<std::atomic<Clock::rep>>(0);
    line.uploads[0]->OnImage([imageEnded](const sim::UploadRecord&) {
        imageEnded->store(Clock::now().time_since_epoch().count());
    });
    UpdateRun run;
    const auto start = Clock::now();
    form->DKV_XS_L_KClick();
    const auto done = Clock::now();
    run.seconds = std::chrono::duration<double>(done - start).count();
    run.afterImageS =
        std::chrono::duration<double>(done - Clock::time_point(Clock::duration(imageEnded->load()))).count();
    const sim::UploadRecord r = line.uploads[0]->Current();
    if (!r.ended || r.image.size() != kImageBytes) {
        *why = "the update did not go through";
        return std::nullopt;
    }
    // Verified, the device must have come back with the new version.
    const Verdict want = verify ? Verdict::Ok : Verdict::Off;
    if (form->LastUpdate.verdict() != want) {
        *why = "verdict " + VerdictName(form->LastUpdate.verdict()).toStdString();
        return std::nullopt;
    }
    run.asksAfterEnd = AsksAfterTheEnd(line.sim);
    form->DisconnectLink();
    return run;
}

QString WriteImage(const QTemporaryDir& dir) {
    const QString path = dir.filePath("fw.bin");
    std::vector<char> bytes(kImageBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((7 + i * 3) % 251);  // no 0xFF run
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
}

// What the batch prints on stdout, kept in a file while it runs: its result lines
// say which devices were skipped.
class CapturedStdout {
public:
    explicit CapturedStdout(const QString& path) : file_(path) {
        const int fd = open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return;
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    // Restores stdout and gives what was printed.
    QStringList Lines() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
        }
        QFile f(file_);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    ~CapturedStdout() { Lines(); }

private:
    QString file_;
    int saved_ = -1;
};

// Result lines "UPDATED=<id>\t<result>\t..." whose result is SKIPPED.
size_t SkippedLines(const QStringList& lines) {
    size_t n = 0;
    for (const QString& l : lines)
        if (l.startsWith("UPDATED=") && l.section('\t', 1, 1) == "SKIPPED") ++n;
    return n;
}

void BM_VerificationCost(benchmark::State& state) {
    QTemporaryDir dir;
    const QString image = WriteImage(dir);
    if (image.isEmpty()) return state.SkipWithError("cannot write the image");
    RecordingMessageBoxes boxes;
    boxes.answerYes = true;  // go on without a mark block
    ScopedMessageBoxService useRecorder(&boxes);

    for (auto _ : state) {
        std::vector<double> on, off, offAfterImage, onAfterImage, exchanges, lastAsks;
        std::string why;
        // Alternated, so a slow moment of the machine falls on both settings.
        for (int i = 0; i < kUpdateRuns; ++i) {
            const auto verified = UpdateOnce(image, true, &exchanges, &why);
            if (!verified) return state.SkipWithError(("verified update: " + why).c_str());
            on.push_back(verified->seconds);
            onAfterImage.push_back(verified->afterImageS);
            lastAsks = verified->asksAfterEnd;
            const auto plain = UpdateOnce(image, false, nullptr, &why);
            if (!plain) return state.SkipWithError(("unverified update: " + why).c_str());
            off.push_back(plain->seconds);
            offAfterImage.push_back(plain->afterImageS);
        }
        const double exchange = Median(exchanges);
        const double added = Median(on) - Median(off);
        const double startUp = kStartUpMs / 1000.0;
        // The part of the start-up the update does not already spend closing.
        const double startUpLeft = std::max(0.0, startUp - Median(offAfterImage));
        // The ideal the devices set: their whole start-up and the two questions.
        const double ideal = startUp + 2 * exchange;
        // Stricter: only the start-up the update does not already spend closing. The
        // gap to it is the once-a-second rhythm of the questions while the device
        // restarts (on average half a second after the device is back).
        const double idealBeyondTail = startUpLeft + 2 * exchange;
        QStringList asks;
        for (double a : lastAsks) asks << QString::number(a, 'f', 3);

        state.SetIterationTime(added);
        state.counters["added_s"] = added;
        state.counters["ideal_s"] = ideal;
        state.counters["exchange_s"] = exchange;
        state.counters["verified_s"] = Median(on);
        state.counters["unverified_s"] = Median(off);
        state.counters["after_image_verified_s"] = Median(onAfterImage);
        state.counters["after_image_unverified_s"] = Median(offAfterImage);
        state.counters["verify_ratio"] = added / ideal;
        state.counters["verify_ratio_beyond_tail"] = added / idealBeyondTail;
        // The restart wait: from the image's end to the verdict, over start-up + one exchange.
        const double restartWait = Median(onAfterImage);
        const double restartIdeal = startUp + exchange;
        state.counters["restart_wait_s"] = restartWait;
        state.counters["restart_ratio"] = restartWait / restartIdeal;
        std::printf("restart wait: %.3f s from the image's end to the verdict, ideal %.3f s (start-up %.3f s + "
                    "one %.4f s Read Version), ratio %.4f (target <= 1.15)\n",
                    restartWait, restartIdeal, startUp, exchange, restartWait / restartIdeal);
        std::printf("verification: adds %.3f s to an update (%.3f s verified, %.3f s not), ideal %.3f s "
                    "(start-up %.3f s + 2 x %.4f s exchange), ratio %.4f (target <= 1.10); against the start-up "
                    "left after the update's own %.3f s tail (ideal %.3f s) %.4f; answered after %.3f s, "
                    "asked at %s s after the image\n",
                    added, Median(on), Median(off), ideal, startUp, exchange, added / ideal, Median(offAfterImage),
                    idealBeyondTail, added / idealBeyondTail, Median(onAfterImage),
                    asks.join(", ").toUtf8().constData());
    }
}
BENCHMARK(BM_VerificationCost)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_BatchAllCurrent(benchmark::State& state) {
    QTemporaryDir dir;
    const QString image = WriteImage(dir);
    if (image.isEmpty()) return state.SkipWithError("cannot write the image");
    RecordingMessageBoxes boxes;
    boxes.answerYes = true;
    ScopedMessageBoxService useRecorder(&boxes);

    for (auto _ : state) {
        Line line(kCurrentDevices, kNewMinor);
        auto form = ConnectedWindow(line, image);
        if (!form) return state.SkipWithError("cannot connect");
        const std::vector<double> exchanges = ExchangeTimes(*form);
        if (exchanges.empty()) return state.SkipWithError("the device did not answer Read Version");
        const double exchange = Median(exchanges);
        form->edExpectedVersion->setText("V 1.05");

        CliOptions o;
        o.command = "update";
        o.args = QStringList{image};
        o.ids = QString("1-%1").arg(kCurrentDevices);
        int status = -1;
        double batch = 0;
        QStringList printed;
        {
            CapturedStdout capture(dir.filePath("batch.out"));
            const auto start = Clock::now();
            status = RunUpdateCommand(*form, o);
            batch = Seconds(start);
            printed = capture.Lines();
        }
        form->DisconnectLink();
        if (status != 0) return state.SkipWithError("the batch failed");
        if (SkippedLines(printed) != kCurrentDevices)
            return state.SkipWithError(("not every device was skipped:\n" + printed.join('\n')).toUtf8().constData());
        for (const auto& u : line.uploads)
            if (u->Requests(sim::UploadStepKind::Start) != 0) return state.SkipWithError("an upload was started");

        const double ideal = kCurrentDevices * exchange;
        state.SetIterationTime(batch);
        state.counters["batch_s"] = batch;
        state.counters["ideal_s"] = ideal;
        state.counters["exchange_s"] = exchange;
        state.counters["current_ratio"] = batch / ideal;
        std::printf("current devices: batch over %u devices at V 1.05 %.3f s (all SKIPPED), %u exchanges %.3f s "
                    "(%.4f s each), ratio %.4f (target <= 1.10)\n",
                    kCurrentDevices, batch, kCurrentDevices, ideal, exchange, batch / ideal);
    }
}
BENCHMARK(BM_BatchAllCurrent)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
