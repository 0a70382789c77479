// The command upload of a 64 KiB image in 64-byte blocks over a pseudo-terminal to a
// simulated device, at real pauses, link rate 19200 baud throughout.
//  - wall_ratio: the upload's wall time over the ideal, which is the pauses the upload
//    must make plus the time the device's replies take on the simulated line at
//    19200 baud (the pseudo-terminal carries the tool's own bytes at once). Target:
//    under 1.03.
//  - cpu_ratio: CPU time of the whole process (window and simulated device) over the
//    wall time. Target: under 0.05.
#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "app/TForm1.h"
#include "isp/UploadTiming.h"
#include "platform/WireTrace.h"
#include "sim/Simulator.h"
#include "sim/UploadDevice.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TRadioGroup.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr size_t kImageBytes = 64 * 1024;
constexpr size_t kBlockBytes = 64;
constexpr double kLineBaud = 19200;
constexpr double kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The pauses of a successful upload of `blocks` blocks to a family that is neither a
// loader family nor model 41, straight to the device, without initializing.
double IdealPausesSeconds(size_t blocks) {
    using namespace upload_timing;
    const double ms = kReopenMs + kAfterStartMs                     // start: to 19200 baud
                      + kBeforeSizeMs + kAfterSizeMs + kAfterGoodSizeMs  // size, taken at once
                      + static_cast<double>(blocks) * kBeforeBlockMs     // blocks, none failing
                      + kBeforeEndMs                                     // end
                      + kReopenMs;                                       // back at the user's rate
    return ms / 1000.0;
}

QString WriteImage(const QTemporaryDir& dir) {
    const QString path = dir.filePath("fw.bin");
    std::vector<char> image(kImageBytes);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((7 + i * 3) % 251);  // no 0xFF run
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(image.data(), static_cast<qint64>(image.size()));
    return path;
}

struct UploadMeasure {
    double wall = 0, ideal = 0, wire = 0, cpu = 0, windowCpu = 0;
};

// One upload of the image at `path` to a fresh simulated device; nothing when it did
// not go through.
std::optional<UploadMeasure> UploadOnce(const QString& path) {
    RecordingMessageBoxes boxes;
    boxes.answerYes = true;  // go on without a mark block
    ScopedMessageBoxService useRecorder(&boxes);
    sim::Simulator device;
    auto upload = std::make_shared<sim::UploadDevice>();
    device.WithDevice([&](sim::FrameDevice& d) { sim::UploadDevice::Attach(d, upload); });
    auto form = std::make_unique<TForm1>();
    form->rgModelSelect->SetItemIndex(0);
    form->cb_Initialize_CheckBox->setChecked(false);
    // The upload alone is measured: the simulated device keeps its version, and the
    // verdict's wait for its restart is bench_verify's.
    form->cbVerifyAfterUpdate->setChecked(false);
    form->Edit1->setText(path);
    form->ComboBox2->setEditText(QString::fromStdString(device.StartPty()));
    form->ComboBox4->setCurrentText("19200");
    if (form->ConnectLink() != 1) return std::nullopt;
    device.ClearTranscript();

    UploadMeasure m;
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const double windowCpuBefore = CpuSeconds(RUSAGE_THREAD);
    const auto start = Clock::now();
    form->UploadByCommands();
    m.wall = std::chrono::duration<double>(Clock::now() - start).count();
    m.cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
    m.windowCpu = CpuSeconds(RUSAGE_THREAD) - windowCpuBefore;

    const sim::UploadRecord r = upload->Current();
    if (!r.ended || r.image.size() != kImageBytes || boxes.shown.size() != 1) return std::nullopt;
    // The simulated line hands a reply's first byte over at once and each further
    // byte one character time later; the tool has the reply with its last byte.
    size_t pacedBytes = 0;
    for (const sim::TranscriptEntry& e : device.Transcript())
        if (e.dir == sim::TranscriptEntry::Sent && !e.bytes.empty()) pacedBytes += e.bytes.size() - 1;
    m.wire = static_cast<double>(pacedBytes) * kBitsPerByte / kLineBaud;
    m.ideal = IdealPausesSeconds(kImageBytes / kBlockBytes) + m.wire;
    return m;
}

void BM_UploadByCommands(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = WriteImage(dir);
    if (path.isEmpty()) return state.SkipWithError("cannot write the image");
    for (auto _ : state) {
        const std::optional<UploadMeasure> m = UploadOnce(path);
        if (!m) return state.SkipWithError("the upload did not go through");
        state.SetIterationTime(m->wall);
        state.counters["wall_s"] = m->wall;
        state.counters["ideal_s"] = m->ideal;
        state.counters["pauses_s"] = m->ideal - m->wire;
        state.counters["wire_s"] = m->wire;
        state.counters["wall_ratio"] = m->wall / m->ideal;
        state.counters["cpu_s"] = m->cpu;
        state.counters["cpu_ratio"] = m->cpu / m->wall;
        state.counters["window_cpu_s"] = m->windowCpu;  // the tool's thread; the rest is the device's
    }
}
BENCHMARK(BM_UploadByCommands)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The same upload without and with the wire trace (into a file), in one run.
//  - trace_ratio: the traced upload's wall time over the untraced one. Target: under
//    1.01.
//  - trace_cpu_ratio: the same for the window thread's CPU time (what formatting and
//    writing the lines cost).
void BM_UploadTraceCost(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = WriteImage(dir);
    if (path.isEmpty()) return state.SkipWithError("cannot write the image");
    for (auto _ : state) {
        // Untraced and traced in turn, twice, each kind's faster run counting: what
        // else the machine does then weighs on both kinds alike.
        std::optional<UploadMeasure> plain, traced;
        for (int round = 0; round < 2; ++round) {
            const std::optional<UploadMeasure> p = UploadOnce(path);
            std::string why;
            if (!wire_trace::Start(dir.filePath("trace.txt").toStdString(), &why))
                return state.SkipWithError(why.c_str());
            const std::optional<UploadMeasure> t = UploadOnce(path);
            wire_trace::Stop();
            if (!p || !t) return state.SkipWithError("the upload did not go through");
            if (!plain || p->wall < plain->wall) plain = p;
            if (!traced || t->wall < traced->wall) traced = t;
        }
        state.SetIterationTime(plain->wall + traced->wall);
        state.counters["plain_s"] = plain->wall;
        state.counters["traced_s"] = traced->wall;
        state.counters["trace_ratio"] = traced->wall / plain->wall;
        state.counters["trace_cpu_ratio"] = traced->windowCpu / plain->windowCpu;
        state.counters["trace_bytes"] =
            static_cast<double>(QFile(dir.filePath("trace.txt")).size());
    }
}
BENCHMARK(BM_UploadTraceCost)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
