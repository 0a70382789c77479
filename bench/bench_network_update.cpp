// Network update benchmark: a 512 KiB image (2048 blocks, 2051 datagrams with
// start, size and end) to the simulated UDP updater on loopback, through the
// window's own NetworkUpdate. The fixed 2000 ms pause after the start is left out
// (pause scale 0); the acknowledgement waits are real.
//  - datagrams_per_s and us_per_datagram: one datagram in flight at a time, so this
//    is the round trip the tool adds to the device's.
//  - ratio_to_plain: the same datagrams exchanged with the same simulator by a
//    plain blocking socket loop - the ideal on this machine. The target is under 3.
//  - ui_cpu_us_per_datagram: CPU of the user-interface thread per datagram (the
//    wait sleeps in the event loop); process_cpu_us_per_datagram adds the
//    simulator's thread.
//  - ratio_to_wire: against the wire time of the datagrams at 100 Mbit/s (UDP, IP
//    and Ethernet headers included), what a device on a LAN could take at best.
#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "app/TForm1.h"
#include "isp/UpdateDatagrams.h"
#include "sim/UdpUpdater.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TNMUDP.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr size_t kImage = 524288;
constexpr size_t kDatagrams = 2048 + 3;
// Per datagram on Ethernet: UDP 8 + IP 20 + Ethernet 14 + FCS 4 + preamble 8 + gap 12.
constexpr double kFrameOverhead = 66;

std::vector<uint8_t> Firmware() {
    std::vector<uint8_t> b(kImage);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251 + 1);
    return b;
}

double CpuUs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

uint16_t FreeUdpPort() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// The same datagrams, each sent and its acknowledgement read with blocking calls.
double PlainExchangeSeconds(uint16_t devicePort, const std::vector<uint8_t>& image) {
    std::vector<std::vector<uint8_t>> datagrams;
    datagrams.push_back(BuildStartDatagram(nullptr, 0));
    datagrams.push_back(BuildSizeDatagram(kImage));
    for (uint16_t i = 0; i < UpdateBlockCount(kImage); ++i)
        datagrams.push_back(BuildBlockDatagram(i, image.data(), kImage));
    datagrams.push_back(BuildEndDatagram(ConfirmationCodeFrom("KVISP")));

    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(devicePort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    uint8_t ack[512];
    const auto t0 = Clock::now();
    for (const auto& d : datagrams) {
        if (send(s, d.data(), d.size(), 0) < 0) std::abort();
        if (recv(s, ack, sizeof ack, 0) < 6) std::abort();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    close(s);
    return seconds;
}

void BM_NetworkUpdate512K(benchmark::State& state) {
    RecordingMessageBoxes boxes;
    boxes.answerYes = true;  // the image has no mark block: go on with the whole file
    ScopedMessageBoxService scoped(&boxes);
    SetPauseScale(0);

    QTemporaryDir dir;
    const std::vector<uint8_t> image = Firmware();
    const QString path = dir.filePath("fw512k.bin");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) std::abort();
        f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    }

    sim::UdpUpdater device;
    device.KeepTranscript(false);
    auto form = std::make_unique<TForm1>();
    form->IP->setEditText("127.0.0.1");
    form->UdpDevicePort = device.Start();
    form->NMUDP1->LocalPort = FreeUdpPort();
    form->Edit1->setText(path);

    // The machine is shared: the ideal is measured beside each run, under the same load.
    double wall = 0, plain = 0, uiCpu = 0, processCpu = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        plain += PlainExchangeSeconds(form->UdpDevicePort, image);
        state.ResumeTiming();
        boxes.Clear();
        const auto t0 = Clock::now();
        const double ui0 = CpuUs(CLOCK_THREAD_CPUTIME_ID), p0 = CpuUs(CLOCK_PROCESS_CPUTIME_ID);
        form->NetworkUpdate();
        wall += std::chrono::duration<double>(Clock::now() - t0).count();
        uiCpu += CpuUs(CLOCK_THREAD_CPUTIME_ID) - ui0;
        processCpu += CpuUs(CLOCK_PROCESS_CPUTIME_ID) - p0;
        ++runs;
        if (!device.Completed() || device.Image() != image) state.SkipWithError("the image did not arrive whole");
    }
    const double datagrams = static_cast<double>(kDatagrams) * runs;
    const double wire = static_cast<double>(kDatagrams) *
                        (static_cast<double>(kImage) / 2048 + 7 + kFrameOverhead) * 8 / 100e6;
    state.counters["datagrams_per_s"] = datagrams / wall;
    state.counters["us_per_datagram"] = wall * 1e6 / datagrams;
    state.counters["plain_us_per_datagram"] = plain * 1e6 / datagrams;
    state.counters["ratio_to_plain"] = wall / plain;
    state.counters["ratio_to_wire"] = (wall / runs) / wire;
    state.counters["ui_cpu_us_per_datagram"] = uiCpu / datagrams;
    state.counters["process_cpu_us_per_datagram"] = processCpu / datagrams;
    SetPauseScale(1.0);
}
BENCHMARK(BM_NetworkUpdate512K)->Iterations(5)->Unit(benchmark::kMillisecond);
}  // namespace
