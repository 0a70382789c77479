// A long session in one process: 2,000 version reads and 20 command uploads against a
// simulated device on a pseudo-terminal, with one window and one link throughout (each
// upload closes and reopens the port twice, at 19200 baud and back). Reported: the
// open descriptors and the resident memory (VmRSS of /proc/self/status) at the start,
// after a warm-up of a few reads, and at the end.
//  - fd_start, fd_end: targets equal.
//  - rss_growth_kib: VmRSS at the end minus at the start. Target: under 1024.
//  - rss_growth_trimmed_kib: the same after giving the allocator's free memory back
//    to the system before each look, so that what stays is what the process holds.
//  - rss_growth_after_first_upload_kib: VmRSS at the end minus right after the first
//    upload; the first upload brings in what every later one reuses (code and data
//    of the upload's path), so this is the growth a long session shows.
// The window's fixed pauses are shortened to nothing (they are not what this
// measures); the exchanges and the simulated line keep their real timing.
#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include "app/TForm1.h"
#include "sim/Simulator.h"
#include "sim/UploadDevice.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TLabeledEdit.h"

namespace {

constexpr int kWarmUpReads = 10;
constexpr int kReads = 2000;
constexpr int kUploads = 20;
constexpr size_t kImageBytes = 4096;  // 64 blocks of 64 bytes
constexpr int kRestartSilentMs = 50;  // how long the device is silent while it restarts
const char* const kDeviceName = "QJ-R1000";

int OpenDescriptors() {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::end(it);
         it.increment(ec))
        ++n;
    return n - 1;  // the listing's own descriptor
}

long ResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

struct Look {
    int fds = 0;
    long rssKib = 0, trimmedKib = 0;
};

Look LookNow() {
    Look l;
    l.fds = OpenDescriptors();
    l.rssKib = ResidentKib();
    malloc_trim(0);
    l.trimmedKib = ResidentKib();
    return l;
}

// Firmware without a run of 0xFF, behind a mark block naming it as the area to
// program: no question is asked.
std::vector<uint8_t> ImageFile(std::vector<uint8_t>* firmware) {
    firmware->resize(kImageBytes);
    for (size_t i = 0; i < kImageBytes; ++i) (*firmware)[i] = static_cast<uint8_t>((7 + i * 3) % 251);
    std::vector<uint8_t> file = *firmware;
    const char mark[] = "KKeellvvaarrNNTT";
    file.insert(file.end(), mark, mark + 16);
    file.insert(file.end(), {0x01, 0x03, 'Q', 'J', 'R', 0x00, 0x00, 0x00});  // the information item
    file.insert(file.end(), {0x05, 0x08, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(kImageBytes >> 8),
                             static_cast<uint8_t>(kImageBytes)});  // the area: from 0, kImageBytes long
    return file;
}

void BM_Soak(benchmark::State& state) {
    for (auto _ : state) {
        SetPauseScale(0);
        QTemporaryDir dir;
        std::vector<uint8_t> firmware;
        const std::vector<uint8_t> file = ImageFile(&firmware);
        const QString path = dir.filePath("fw.bin");
        {
            std::ofstream out(path.toStdString(), std::ios::binary);
            out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        }
        RecordingMessageBoxes boxes;
        ScopedMessageBoxService useRecorder(&boxes);

        sim::Simulator device;
        device.KeepTranscript(false);  // a long session: the device keeps no record of it
        auto upload = std::make_shared<sim::UploadDevice>();
        device.WithDevice([&](sim::FrameDevice& d) {
            d.identityAnswers = true;
            d.name = kDeviceName;
            sim::UploadDevice::Attach(d, upload);
        });
        // The device restarts after each image, as a real one does: a short silence,
        // then the same version again. The verification sees it go and come back.
        upload->RestartAfterImage({kRestartSilentMs, std::nullopt});
        auto form = std::make_unique<TForm1>();
        form->cb_Initialize_CheckBox->setChecked(false);
        form->Edit1->setText(path);
        form->ComboBox2->setEditText(QString::fromStdString(device.StartPty()));
        form->ComboBox4->setCurrentText("115200");
        if (form->ConnectLink() != 1) return state.SkipWithError("the port did not open");

        int failures = 0;
        auto read = [&] {
            form->LabeledEdit1->SetText(QString());
            form->btnReadVersionClick();
            if (!boxes.shown.empty() || form->LabeledEdit1->Text() != kDeviceName) ++failures;
            boxes.Clear();
        };
        auto update = [&] {
            form->DKV_XS_L_KClick();
            const sim::UploadRecord r = upload->Current();
            // The update is judged as the technician sees it: the image went through
            // and the verification found the device again (a reflash of the same
            // version is UNCHANGED, no failure).
            const Verdict verdict = form->LastUpdate.verdict();
            if (!boxes.shown.empty() || !form->LastUpdate.WentThrough() || verdict == Verdict::Off || VerdictFails(verdict) ||
                !r.ended || r.image != firmware)
                ++failures;
            boxes.Clear();
        };

        for (int i = 0; i < kWarmUpReads; ++i) read();
        const Look start = LookNow();
        Look afterFirstUpload;
        for (int i = 0; i < kReads; ++i) {
            read();
            if ((i + 1) % (kReads / kUploads) == 0) {
                update();
                if (i + 1 == kReads / kUploads) afterFirstUpload = LookNow();
            }
        }
        const Look end = LookNow();

        state.counters["reads"] = kReads;
        state.counters["uploads"] = kUploads;
        state.counters["failures"] = failures;
        state.counters["fd_start"] = start.fds;
        state.counters["fd_end"] = end.fds;
        state.counters["rss_start_kib"] = static_cast<double>(start.rssKib);
        state.counters["rss_end_kib"] = static_cast<double>(end.rssKib);
        state.counters["rss_growth_kib"] = static_cast<double>(end.rssKib - start.rssKib);
        state.counters["rss_growth_trimmed_kib"] = static_cast<double>(end.trimmedKib - start.trimmedKib);
        state.counters["rss_growth_after_first_upload_kib"] = static_cast<double>(end.rssKib - afterFirstUpload.rssKib);
        std::printf("soak: %d reads, %d uploads, %d failed; descriptors %d -> %d; VmRSS %ld -> %ld KiB (%+ld), "
                    "after trimming %ld -> %ld KiB (%+ld), since the first upload %+ld KiB\n",
                    kReads, kUploads, failures, start.fds, end.fds, start.rssKib, end.rssKib,
                    end.rssKib - start.rssKib, start.trimmedKib, end.trimmedKib, end.trimmedKib - start.trimmedKib,
                    end.rssKib - afterFirstUpload.rssKib);
        form.reset();
        SetPauseScale(1.0);
    }
}
BENCHMARK(BM_Soak)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
