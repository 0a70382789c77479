// The command upload of a 64 KiB image in 64-byte blocks over a pseudo-terminal to a
// simulated device, at real pauses, link rate 19200 baud throughout.
//  - wall_ratio: the upload's wall time over the ideal, which is the pauses the upload
//    must make plus the time the device's replies take on the simulated line at
//    19200 baud (the pseudo-terminal carries the tool's own bytes at once). Target:
//    under 1.03.
//  - cpu_ratio: CPU time of the whole process (window and simulated device) over the
//    wall time. Target: under 0.05.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

#include "app/TForm1.h"
#include "isp/UploadTiming.h"
#include "sim/Simulator.h"
#include "sim/UploadDevice.h"
#include "toolkit/MessageBoxes.h"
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

void BM_UploadByCommands(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("fw.bin");
    {
        std::vector<char> image(kImageBytes);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((7 + i * 3) % 251);  // no 0xFF run
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return state.SkipWithError("cannot write the image");
        f.write(image.data(), static_cast<qint64>(image.size()));
    }
    RecordingMessageBoxes boxes;
    boxes.answerYes = true;  // go on without a mark block
    ScopedMessageBoxService useRecorder(&boxes);

    for (auto _ : state) {
        sim::Simulator device;
        auto upload = std::make_shared<sim::UploadDevice>();
        device.WithDevice([&](sim::FrameDevice& d) { sim::UploadDevice::Attach(d, upload); });
        auto form = std::make_unique<TForm1>();
        form->rgModelSelect->SetItemIndex(0);
        form->cb_Initialize_CheckBox->setChecked(false);
        form->Edit1->setText(path);
        form->ComboBox2->setEditText(QString::fromStdString(device.StartPty()));
        form->ComboBox4->setCurrentText("19200");
        if (form->ConnectLink() != 1) return state.SkipWithError("cannot connect");
        device.ClearTranscript();

        const double cpuBefore = CpuSeconds(RUSAGE_SELF);
        const double windowCpuBefore = CpuSeconds(RUSAGE_THREAD);
        const auto start = Clock::now();
        form->UploadByCommands();
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
        const double windowCpu = CpuSeconds(RUSAGE_THREAD) - windowCpuBefore;

        const sim::UploadRecord r = upload->Current();
        if (!r.ended || r.image.size() != kImageBytes || boxes.shown.size() != 1)
            return state.SkipWithError("the upload did not go through");
        // The simulated line hands a reply's first byte over at once and each further
        // byte one character time later; the tool has the reply with its last byte.
        size_t pacedBytes = 0;
        for (const sim::TranscriptEntry& e : device.Transcript())
            if (e.dir == sim::TranscriptEntry::Sent && !e.bytes.empty()) pacedBytes += e.bytes.size() - 1;
        const double wire = static_cast<double>(pacedBytes) * kBitsPerByte / kLineBaud;
        const double ideal = IdealPausesSeconds(kImageBytes / kBlockBytes) + wire;

        state.SetIterationTime(wall);
        state.counters["wall_s"] = wall;
        state.counters["ideal_s"] = ideal;
        state.counters["pauses_s"] = ideal - wire;
        state.counters["wire_s"] = wire;
        state.counters["wall_ratio"] = wall / ideal;
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_ratio"] = cpu / wall;
        state.counters["window_cpu_s"] = windowCpu;  // the tool's thread; the rest is the device's
        boxes.Clear();
    }
}
BENCHMARK(BM_UploadByCommands)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
