// The service record's two costs a technician feels, on the default SQLite file
// under a temporary XDG_DATA_HOME:
//  - keeping one record (Recorder::Keep, a transaction of its own, the store already
//    open): the median of 1,000. Target: at most 2 ms (keep_ratio = median / 2 ms).
//  - the inventory over 100,000 records of 300 devices: the median of 5 runs.
//    Target: at most 200 ms (inventory_ratio = median / 200 ms).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "record/ServiceRecord.h"

namespace {
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its own copy, so the caller's samples keep their order. At least one sample is needed.
// With an even count the upper of the two middle values is returned: index 500 of 1,000, index 2
// of 5.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The record of one operation on device `n` of a site of serial lines and controllers.
record::Entry Operation(int n, int step) {
    record::Entry e;
    // The test for 5 comes first, so step 35 is an update although 7 divides it too; step 7 is a
    // scan and step 1 a version read.
    e.operation = step % 5 == 0 ? "update" : step % 7 == 0 ? "scan" : "version";
    e.route = n % 3 == 0 ? "mtz2000" : "serial";
    e.target = n % 3 == 0 ? QString("127.0.0.%1:4660").arg(n % 30) : QString("/dev/ttyUSB%1").arg(n % 4);
    e.controller = n % 3 == 0 ? QString::number(n % 8) : QString();
    e.deviceId = QString::number(n);
    if (e.operation != "scan") {
        e.device = "DR-100";
        e.type = 3;
        e.versionBefore = QString("1.%1").arg(step % 10);
    }
    if (e.operation == "update") {
        e.versionAfter = QString("1.%1").arg(step % 10 + 1);
        e.image = "fw.bin";
        e.imageSize = 65536;
        e.imageSha256 = QString(64, 'c');
        e.verdict = "OK";
    }
    e.result = step % 11 == 0 ? "FAILED" : "OK";
    e.detail = "Read Version done";
    e.durationMs = 850;
    return e;
}

// Declare it ahead of whatever opens a store: locals are destroyed in reverse order, so the store
// is gone before the variable is put back and the directory removed.
struct TempDataHome {
    TempDataHome() : old(qgetenv("XDG_DATA_HOME")) { qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit()); }
    ~TempDataHome() { qputenv("XDG_DATA_HOME", old); }
    QTemporaryDir dir;
    QByteArray old;
};

void BM_KeepRecord(benchmark::State& state) {
    TempDataHome home;
    for (auto _ : state) {
        // The callback only sets this flag, so one check after the loop covers the opening record
        // and the 1,000 timed ones.
        bool warned = false;
        record::Recorder recorder({true, ""}, [&](const QString&) { warned = true; });
        recorder.Keep(Operation(0, 0));  // opens the store and makes the schema
        std::vector<double> ms;
        ms.reserve(1000);
        for (int i = 0; i < 1000; ++i) {
            // Built before the clock starts, so the sample holds the cost of `Keep` alone.
            const record::Entry e = Operation(i % 300, i);
            const auto start = Clock::now();
            recorder.Keep(e);
            ms.push_back(Ms(Clock::now() - start));
        }
        if (warned) return state.SkipWithError("a record was not kept");
        const double median = Median(ms);
        // The median is in milliseconds and manual time is given in seconds.
        state.SetIterationTime(median / 1000);
        state.counters["keep_median_ms"] = median;
        state.counters["keep_ratio"] = median / 2.0;
        std::printf("keep a record: median of 1000 %.3f ms, slowest %.3f ms, ratio %.3f (target <= 2 ms)\n", median,
                    *std::max_element(ms.begin(), ms.end()), median / 2.0);
    }
}
BENCHMARK(BM_KeepRecord)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Inventory(benchmark::State& state) {
    TempDataHome home;
    constexpr int kRecords = 100000;
    constexpr int kDevices = 300;
    QString why;
    auto store = record::OpenStore({true, ""}, &why);
    if (!store) return state.SkipWithError(why.toStdString().c_str());
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-365);
    // Device varies fastest: records 0 to 299 are step 0 of each device, record 300 is step 1 of
    // device 0. The last step, 333, reaches only devices 0 to 99.
    for (int i = 0; i < kRecords; ++i) {
        record::Entry e = Operation(i % kDevices, i / kDevices);
        // One record a minute makes 100,000 of them span about 69 days, all in the past.
        e.time = start.addSecs(i * 60);
        e.user = "tech";
        e.host = "laptop";
        if (!store->Write(e, &why)) return state.SkipWithError(why.toStdString().c_str());
    }
    for (auto _ : state) {
        std::vector<double> ms;
        size_t rows = 0;
        for (int run = 0; run < 5; ++run) {
            const auto begin = Clock::now();
            rows = store->Inventory(&why).size();
            ms.push_back(Ms(Clock::now() - begin));
        }
        // Checks the row count of the last of the five runs.
        if (rows != kDevices) return state.SkipWithError("the inventory does not list every device");
        const double median = Median(ms);
        state.SetIterationTime(median / 1000);
        state.counters["inventory_median_ms"] = median;
        state.counters["inventory_ratio"] = median / 200.0;
        std::printf("inventory: %d records of %d devices, median of 5 %.1f ms, ratio %.3f (target <= 200 ms)\n",
                    kRecords, kDevices, median, median / 200.0);
    }
}
// One iteration is enough, as the body takes its own five samples; with manual time, filling the
// store stays out of the reported figure.
BENCHMARK(BM_Inventory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
