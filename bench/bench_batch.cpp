// update FILE --ids for 4 devices on one pseudo-terminal, against the same 4
// updates done one by one as zentrup-cli update does each (connect, the update
// button, disconnect). A 4 KiB image, command upload at real pauses, no
// initialization afterwards.
//  - batch_ratio: the batch's wall time over the sum of the four single updates.
//    Target: at most 1.02.
#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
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
constexpr uint32_t kDevices = 4;

struct Line {
    Line() {
        sim.SetDevices(sim::UploadDevice::Bus(kDevices, &uploads));
        pty = QString::fromStdString(sim.StartPty());
    }
    bool AllUpdated() const {
        for (const auto& u : uploads) {
            const sim::UploadRecord r = u->Current();
            if (!r.ended || r.image.size() != kImageBytes) return false;
        }
        return true;
    }
    sim::Simulator sim;
    std::vector<std::shared_ptr<sim::UploadDevice>> uploads;
    QString pty;
};

std::unique_ptr<TForm1> Window(const Line& line, const QString& image) {
    auto form = std::make_unique<TForm1>();
    form->RadioGroup1->SetItemIndex(kModeCom);
    form->ComboBox2->setEditText(line.pty);
    form->cb_Initialize_CheckBox->setChecked(false);
    form->Edit1->setText(image);
    return form;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void BM_BatchUpdate(benchmark::State& state) {
    QTemporaryDir dir;
    const QString image = dir.filePath("fw.bin");
    {
        std::vector<char> bytes(kImageBytes);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((7 + i * 3) % 251);  // no 0xFF run
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly)) return state.SkipWithError("cannot write the image");
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    RecordingMessageBoxes boxes;
    boxes.answerYes = true;  // go on without a mark block
    ScopedMessageBoxService useRecorder(&boxes);

    for (auto _ : state) {
        // Four single updates, each as its own press of zentrup-cli update.
        double singles = 0;
        {
            Line line;
            for (uint32_t id = 1; id <= kDevices; ++id) {
                auto form = Window(line, image);
                form->Device_ID->setText(QString::number(id));
                const auto start = Clock::now();
                if (form->ConnectLink() != 1) return state.SkipWithError("cannot connect");
                form->DKV_XS_L_KClick();
                form->DisconnectLink();
                singles += Seconds(start);
            }
            if (!line.AllUpdated()) return state.SkipWithError("a single update did not go through");
        }

        // The batch over one connection.
        double batch = 0;
        {
            Line line;
            auto form = Window(line, image);
            CliOptions o;
            o.command = "update";
            o.args = QStringList{image};
            o.ids = QString("1-%1").arg(kDevices);
            const auto start = Clock::now();
            if (form->ConnectLink() != 1) return state.SkipWithError("cannot connect");
            const int status = RunUpdateCommand(*form, o);
            form->DisconnectLink();
            batch = Seconds(start);
            if (status != 0 || !line.AllUpdated()) return state.SkipWithError("the batch did not go through");
        }

        state.SetIterationTime(batch);
        state.counters["batch_s"] = batch;
        state.counters["singles_s"] = singles;
        state.counters["batch_ratio"] = batch / singles;
        std::printf("batch update: %u devices %.3f s, %u single updates %.3f s, ratio %.4f (target <= 1.02)\n",
                    kDevices, batch, kDevices, singles, batch / singles);
    }
}
BENCHMARK(BM_BatchUpdate)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
