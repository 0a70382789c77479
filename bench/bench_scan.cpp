// The bus scan of 254 addresses with 8 devices on the line, at 9600 baud over a
// pseudo-terminal, with the default silence of 150 ms after each request.
//  - wall_ratio: the scan's wall time over the ideal, which is the silence of every
//    address nobody answers, plus the time every request and every reply takes on a
//    9600-baud line. Target: at most 1.05.
//  - cpu_ratio: CPU time of the whole process (window and simulated devices) over
//    the wall time.
#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QLineEdit>
#include <chrono>
#include <sys/resource.h>
#include <vector>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "sim/Simulator.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kAddresses = 254;
constexpr int kDevices = 8;
constexpr double kSilenceSeconds = 0.150;
constexpr double kLineBaud = 9600;
constexpr double kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_BusScan(benchmark::State& state) {
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService useRecorder(&boxes);
    for (auto _ : state) {
        sim::Simulator line;
        std::vector<sim::FrameDevice> devices;
        for (int i = 0; i < kDevices; ++i) {
            sim::FrameDevice d;
            d.address = static_cast<uint32_t>(9 + i * 31);  // spread over the range
            d.identityAnswers = true;
            devices.push_back(d);
        }
        line.SetDevices(devices);
        auto form = std::make_unique<TForm1>();
        form->RadioGroup1->SetItemIndex(kModeCom);
        form->ComboBox4->setCurrentText("9600");
        form->ComboBox2->setEditText(QString::fromStdString(line.StartPty()));
        if (form->ConnectLink() != 1) return state.SkipWithError("cannot connect");
        form->BusRange->setText("1-254");

        const double cpuBefore = CpuSeconds();
        const auto start = Clock::now();
        form->BusScanClick();
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = CpuSeconds() - cpuBefore;
        if (form->BusFound.size() != kDevices || form->BusAsked != kAddresses || !boxes.shown.empty())
            return state.SkipWithError("the scan did not find the eight devices");

        size_t requestBytes = 0, replyBytes = 0;
        for (const sim::TranscriptEntry& e : line.Transcript())
            (e.dir == sim::TranscriptEntry::Received ? requestBytes : replyBytes) += e.bytes.size();
        const double requests = static_cast<double>(requestBytes) * kBitsPerByte / kLineBaud;
        const double replies = static_cast<double>(replyBytes) * kBitsPerByte / kLineBaud;
        const double silence = (kAddresses - kDevices) * kSilenceSeconds;
        const double ideal = silence + requests + replies;

        state.SetIterationTime(wall);
        state.counters["wall_s"] = wall;
        state.counters["ideal_s"] = ideal;
        state.counters["silence_s"] = silence;
        state.counters["requests_s"] = requests;
        state.counters["replies_s"] = replies;
        state.counters["wall_ratio"] = wall / ideal;
        state.counters["cpu_ratio"] = cpu / wall;
        std::printf("bus scan: wall %.3f s, ideal %.3f s, ratio %.4f (target <= 1.05)\n", wall, ideal, wall / ideal);
    }
}
BENCHMARK(BM_BusScan)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
