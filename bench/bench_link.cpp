// Device link benchmarks over a pseudo-terminal.
//  - Turnaround: from the moment the last reply byte is handed to the line until
//    TransactNarrow returns. The ideal is 0; the target is under 0.2 ms.
//  - Waiting CPU: CPU time the calling thread spends in an exchange whose device
//    answers after 900 ms. The ideal is 0; the target is under 5 ms.
// A device thread plays the device on the pty master with plain POSIX calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "link/COM_Class.h"

namespace {
using Clock = std::chrono::steady_clock;

uint16_t Crc(const uint8_t* p, size_t n) { return COM_Class::Crc16(0, p, n); }

// The narrow reply to "address 1, command 0" carrying one data byte.
std::vector<uint8_t> Reply() {
    std::vector<uint8_t> r = {0x42, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0xFE, 0x01, 0x39, 0x03};
    uint16_t c = Crc(r.data(), r.size());
    r.push_back(c & 0xFF);
    r.push_back(c >> 8);
    return r;
}

struct PtyDevice {
    int master = -1;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> lastByteSentNs{0};
    int answerDelayMs = 0;

    PtyDevice() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        termios t{};
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        setenv("ZENTRUP_COM8", ptsname(master), 1);
    }
    void Start() {
        thread = std::thread([this] {
            const auto reply = Reply();
            uint8_t buf[256];
            size_t have = 0;
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                ssize_t n = read(master, buf + have, sizeof buf - have);
                if (n <= 0) continue;
                have += static_cast<size_t>(n);
                if (have < 11) continue;  // the 11-byte request
                have = 0;
                if (answerDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(answerDelayMs));
                // Header first, then the last byte alone, timed.
                write(master, reply.data(), reply.size() - 1);
                lastByteSentNs = Clock::now().time_since_epoch().count();
                write(master, reply.data() + reply.size() - 1, 1);
            }
        });
    }
    ~PtyDevice() {
        stop = true;
        if (thread.joinable()) thread.join();
        close(master);
    }
};

void OpenLink(COM_Class& link) {
    std::strcpy(link.portName, "COM8");
    link.baudRate = 115200;
    if (link.Open(0) != 0) std::abort();
}

void BM_Turnaround(benchmark::State& state) {
    PtyDevice dev;
    dev.Start();
    COM_Class link;
    OpenLink(link);
    std::vector<double> us;
    for (auto _ : state) {
        int r = link.TransactNarrow(1, 0, 0x65, 0, nullptr, 1000);
        const int64_t end = Clock::now().time_since_epoch().count();
        if (r != 1) state.SkipWithError("exchange failed");
        us.push_back((end - dev.lastByteSentNs.load()) / 1000.0);
        state.SetIterationTime((end - dev.lastByteSentNs.load()) / 1e9);
    }
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us.empty() ? 0 : us[us.size() / 2];
    state.counters["target_ratio"] = us.empty() ? 0 : us[us.size() / 2] / 200.0;
}
BENCHMARK(BM_Turnaround)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void BM_WaitingCpu(benchmark::State& state) {
    PtyDevice dev;
    dev.answerDelayMs = 900;
    dev.Start();
    COM_Class link;
    OpenLink(link);
    double cpu = 0;
    int n = 0;
    for (auto _ : state) {
        const double before = ThreadCpuMs();
        if (link.TransactNarrow(1, 0, 0x65, 0, nullptr, 2000) != 1) state.SkipWithError("exchange failed");
        cpu += ThreadCpuMs() - before;
        ++n;
    }
    state.counters["cpu_ms_per_exchange"] = n ? cpu / n : 0;
    state.counters["target_ratio"] = n ? (cpu / n) / 5.0 : 0;
}
BENCHMARK(BM_WaitingCpu)->Iterations(3)->Unit(benchmark::kMillisecond);
}  // namespace
