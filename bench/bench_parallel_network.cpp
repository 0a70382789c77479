// Several network updates at once: eight simulated updaters on 127.0.0.2 ...
// 127.0.0.9 (one device port, as real devices at eight addresses), each taking
// 2 ms to write a block into its flash, get a 64 KiB image (256 blocks) each: all
// eight at once through ParallelNetworkUpdates on one shared local port, and then
// the same eight one after another through the same code.
//
// The device's pause after the start datagram (2000 ms, for reorganising its flash)
// is part of what the device needs, so it is in the ideal: with the argument 1 it
// runs in real time, and an update can take no less than the pause plus 256 block
// writes. With the argument 0 the pause is left out, which shows how the datagram
// exchanges themselves overlap.
//  - parallel_to_sequential: wall time of all eight at once against one after
//    another. Ideal 0.125 (eight devices, each busy with its own flash); target 0.20.
//  - parallel_to_ideal, sequential_to_ideal: each run against its ideal (one
//    update's pause and block writes, and eight of them).
//  - cpu_us_per_datagram_parallel, cpu_us_per_datagram_single: the process's CPU
//    time (getrusage, user + system; the simulated devices' threads included)
//    per datagram the devices received, all at once against one update at a time.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "isp/ParallelNetworkUpdates.h"
#include "isp/SharedDatagramSocket.h"
#include "isp/UpdateDatagrams.h"
#include "platform/Pause.h"
#include "sim/UdpUpdater.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 8;
constexpr int kWriteMs = 2;
constexpr size_t kImage = 64 * 1024;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

NetworkTransferRequest RequestFor(int i) {
    NetworkTransferRequest r;
    r.infoItem = {0x01, 0x03, 'Q', 'J', static_cast<uint8_t>('0' + i)};
    r.image.resize(kImage);
    for (size_t k = 0; k < kImage; ++k) r.image[k] = static_cast<uint8_t>(k * 7 + k / 251 + 1 + i);
    r.confirmationCode = ConfirmationCodeFrom(sim::kUdpDefaultConfirmationCode);
    r.caption = QString("fw%1.bin").arg(i);
    return r;
}

struct Measured {
    double wall = 0;
    double cpu = 0;
    size_t datagrams = 0;
    std::atomic<bool> whole{true};  // set from the jobs' threads
};

// Runs the jobs `first` ... `last` at once and waits for them all.
void RunAtOnce(ParallelNetworkUpdates& updates, std::vector<std::unique_ptr<sim::UdpUpdater>>& devices,
               const std::vector<NetworkTransferRequest>& requests, uint16_t port, int first, int last,
               Measured& m) {
    for (int i = first; i <= last; ++i) {
        auto& device = *devices[static_cast<size_t>(i)];
        device.ClearTranscript();
        updates.Start({QString("127.0.0.%1").arg(2 + i), port, requests[static_cast<size_t>(i)]}, nullptr,
                      [&m](const NetworkUpdateResult& r) {
                          if (r.outcome != NetworkTransfer::Outcome::Succeeded) m.whole = false;
                      });
    }
    updates.WaitAll();
    for (int i = first; i <= last; ++i) {
        auto& device = *devices[static_cast<size_t>(i)];
        m.datagrams += device.ReceivedCount();
        if (!device.Completed() || device.Image() != requests[static_cast<size_t>(i)].image) m.whole = false;
    }
}

void BM_ParallelNetworkUpdates(benchmark::State& state) {
    const bool withPause = state.range(0) != 0;
    SetPauseScale(withPause ? 1.0 : 0.0);

    std::vector<std::unique_ptr<sim::UdpUpdater>> devices;
    uint16_t port = 0;
    for (int i = 0; i < kDevices; ++i) {
        devices.push_back(std::make_unique<sim::UdpUpdater>());
        devices.back()->KeepTranscript(false);  // the count and the image are kept either way
        devices.back()->SetWriteDelay(kWriteMs);
        port = devices.back()->Start(port, "127.0.0." + std::to_string(2 + i));
    }
    std::vector<NetworkTransferRequest> requests;
    for (int i = 0; i < kDevices; ++i) requests.push_back(RequestFor(i));

    SharedDatagramSocket socket(0);
    ParallelNetworkUpdates updates(socket);
    Measured parallel, sequential;
    for (auto _ : state) {
        double t0 = CpuSeconds();
        auto w0 = Clock::now();
        RunAtOnce(updates, devices, requests, port, 0, kDevices - 1, parallel);
        parallel.wall += std::chrono::duration<double>(Clock::now() - w0).count();
        parallel.cpu += CpuSeconds() - t0;

        t0 = CpuSeconds();
        w0 = Clock::now();
        for (int i = 0; i < kDevices; ++i) RunAtOnce(updates, devices, requests, port, i, i, sequential);
        sequential.wall += std::chrono::duration<double>(Clock::now() - w0).count();
        sequential.cpu += CpuSeconds() - t0;
    }
    if (!parallel.whole || !sequential.whole) state.SkipWithError("an image did not arrive whole");

    const double runs = static_cast<double>(state.iterations());
    const double ideal = (withPause ? NetworkTransfer::kAfterStartMs / 1e3 : 0) +
                         UpdateBlockCount(kImage) * kWriteMs / 1e3;
    state.counters["parallel_s"] = parallel.wall / runs;
    state.counters["sequential_s"] = sequential.wall / runs;
    state.counters["parallel_to_sequential"] = parallel.wall / sequential.wall;
    state.counters["parallel_to_ideal"] = parallel.wall / runs / ideal;
    state.counters["sequential_to_ideal"] = sequential.wall / runs / (kDevices * ideal);
    state.counters["cpu_us_per_datagram_parallel"] = parallel.cpu * 1e6 / static_cast<double>(parallel.datagrams);
    state.counters["cpu_us_per_datagram_single"] = sequential.cpu * 1e6 / static_cast<double>(sequential.datagrams);
    SetPauseScale(1.0);
}
BENCHMARK(BM_ParallelNetworkUpdates)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
