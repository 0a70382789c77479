// Several links at once: four simulated serial lines with four upload devices each,
// every device taking the same fixed time to write each block into its flash, all
// updated with one `zentrup-cli update --links` run: --parallel 4 against
// --parallel 1, in one run. The devices of one line always go one after another,
// so the ideal of four links at once is a quarter of one after another.
//  - parallel_to_sequential: wall time of --parallel 4 over --parallel 1. Ideal 0.25;
//    target 0.30.
//  - parallel_s, sequential_s: the two wall times, each a whole command run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <vector>

#include "sim/Simulator.h"
#include "sim/UploadDevice.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kLinks = 4;
constexpr uint32_t kDevicesPerLink = 4;
constexpr int kBlockWriteMs = 40;
constexpr int kImageBytes = 4096;

struct Line {
    Line() {
        sim.SetDevices(sim::UploadDevice::Bus(kDevicesPerLink, &devices));
        for (const auto& d : devices) d->SetBlockWriteMs(kBlockWriteMs);
        path = QString::fromStdString(sim.StartPty());
    }
    bool AllReceived(const QByteArray& image) const {
        for (const auto& d : devices) {
            const std::vector<uint8_t> got = d->Current().image;
            if (QByteArray(reinterpret_cast<const char*>(got.data()), static_cast<qsizetype>(got.size())) != image)
                return false;
        }
        return true;
    }
    sim::Simulator sim;
    std::vector<std::shared_ptr<sim::UploadDevice>> devices;
    QString path;
};

// One whole command run; its wall time in seconds, or a negative number when it failed.
double UpdateAll(const QTemporaryDir& dir, const QString& file, const QString& links, int parallel) {
    QProcess cli;
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList env = QProcess::systemEnvironment();
    env << "XDG_CONFIG_HOME=" + dir.filePath("config") << "XDG_DATA_HOME=" + dir.filePath("data");
    cli.setEnvironment(env);
    cli.setStandardErrorFile(QProcess::nullDevice());
    const Clock::time_point start = Clock::now();
    cli.start(QDir(QCoreApplication::applicationDirPath()).filePath("zentrup-cli"),
              {"--no-log", "--no-init", "--yes", "--no-verify", "update", file, "--links", links, "--parallel",
               QString::number(parallel)});
    if (!cli.waitForFinished(600000) || cli.exitCode() != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_Links(benchmark::State& state) {
    QTemporaryDir dir;
    QByteArray image(kImageBytes, '\0');
    for (int i = 0; i < kImageBytes; ++i) image[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    const QString file = dir.filePath("fw.bin");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(image) != image.size()) return state.SkipWithError("no image");
    f.close();
    double parallel = 0, sequential = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Line>> lines;
        QString text;
        for (int i = 0; i < kLinks; ++i) {
            lines.push_back(std::make_unique<Line>());
            text += QString("--com %1 --ids 1-%2\n").arg(lines.back()->path).arg(kDevicesPerLink);
        }
        const QString links = dir.filePath("links.txt");
        QFile l(links);
        if (!l.open(QIODevice::WriteOnly | QIODevice::Truncate)) return state.SkipWithError("no links file");
        l.write(text.toUtf8());
        l.close();
        const double p = UpdateAll(dir, file, links, kLinks);
        const double s = UpdateAll(dir, file, links, 1);
        if (p < 0 || s < 0) return state.SkipWithError("an update failed");
        for (const auto& line : lines)
            if (!line->AllReceived(image)) return state.SkipWithError("an image did not arrive whole");
        parallel += p;
        sequential += s;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["parallel_s"] = parallel / runs;
    state.counters["sequential_s"] = sequential / runs;
    state.counters["parallel_to_sequential"] = parallel / sequential;
}
BENCHMARK(BM_Links)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
