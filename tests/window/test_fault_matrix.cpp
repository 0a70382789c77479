// The fault matrix: every flow of the window, run in-process against the simulated
// devices, with the device failing at a chosen point: it goes silent, answers garbage,
// closes the connection or vanishes (its pseudo-terminal closed), or, on the network
// update, drops, duplicates or reorders acknowledgements. Every case must end within
// the flow's time-outs with the box its failure calls for, leave no descriptor open
// once the window and the devices are gone, leave the window usable, and never call
// an image updated that did not arrive whole.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "platform/Settings.h"
#include "sim/AtModule.h"
#include "sim/BootLoaderDevice.h"
#include "sim/ControllerDevice.h"
#include "sim/ControllerTables.h"
#include "sim/NcuUnit.h"
#include "sim/Simulator.h"
#include "sim/UdpUpdater.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/Loopback.h"
#include "support/Postgres.h"
#include "support/Programs.h"
#include "support/QStringPrinter.h"
#include "support/QtApp.h"
#include "support/Waiting.h"
#include "support/Window.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TNMUDP.h"
#include "toolkit/TRadioGroup.h"
#include "toolkit/TStatusBar.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class Flow {
    ReadVersion,
    UploadDirect,
    UploadRiz,
    UploadNcu,
    Initialize,
    SystemParameters,
    Cards,
    NetworkUpdate,
    LoaderSerial,
    LoaderTcp,
    Terminal,
    ScanSerial,
    ScanTcp,
    ScanNcu,
    VerifySerial,
    VerifyTcp,
};

const char* FlowName(Flow f) {
    switch (f) {
    case Flow::ReadVersion: return "Read Version";
    case Flow::UploadDirect: return "command upload, direct";
    case Flow::UploadRiz: return "command upload through a RIZ controller";
    case Flow::UploadNcu: return "command upload through a network control unit";
    case Flow::Initialize: return "initialize";
    case Flow::SystemParameters: return "system parameters";
    case Flow::Cards: return "cards";
    case Flow::NetworkUpdate: return "network update";
    case Flow::LoaderSerial: return "loader run over serial";
    case Flow::LoaderTcp: return "loader run over TCP/IP";
    case Flow::Terminal: return "terminal";
    case Flow::ScanSerial: return "bus scan over serial";
    case Flow::ScanTcp: return "bus scan over TCP/IP";
    case Flow::ScanNcu: return "bus scan through a network control unit";
    case Flow::VerifySerial: return "verification wait after a command upload over serial";
    case Flow::VerifyTcp: return "verification wait after a command upload over TCP/IP";
    }
    return "?";
}

constexpr int kTypeS = 1, kTypeMtz = 3;
constexpr int kLoaderFamily = 11;
// Beyond the time-outs a flow waits through: its own work, the window's shortened
// pauses and the unit's half-second close, under sanitizers on a shared machine.
constexpr int kRoomMs = 3000;
// The information item of the images' mark block (kept with the three bytes behind it).
const Bytes kInfoItem = {0x01, 0x03, 'Q', 'J', 'R', 0x00, 0x00, 0x00};
// What a broken device sends instead of a reply: the start byte of either frame, then
// bytes that fit no field of ours; no message mark of a network control unit either.
const Bytes kGarbage = {0x42, 0x91, 0xEE, 0xEE, 0xEE, 0xEE, 0x5A, 0x13, 0x37, 0xC4};
// Line noise from a serial module: control characters and stray text.
const Bytes kLineNoise = {0x07, '#', 'K', 0x1B, '[', '9', 0x7F, '~', '\r', '\n'};

// The devices a flow runs against; only those the flow needs exist.
struct Devices {
    std::unique_ptr<sim::Simulator> line;        // frame devices or a module on a pty or loopback TCP
    std::unique_ptr<sim::NcuUnit> unit;
    std::unique_ptr<sim::UdpUpdater> updater;
    std::unique_ptr<sim::BootLoaderDevice> loader;
    std::shared_ptr<sim::UploadDevice> upload;   // takes the image behind whichever carrier
    std::shared_ptr<sim::AtModule> module;
    std::function<void()> betweenCommands;       // the terminal: what happens after its first answer
};

// The line's devices answer normally `skip` times, then fail this way from then on.
sim::Fault LineFails(sim::Fault::Kind kind, size_t skip) {
    sim::Fault f;
    f.kind = kind;
    f.skip = skip;
    f.persistent = true;
    if (kind == sim::Fault::RawBytes) f.bytes = kGarbage;
    return f;
}

sim::NcuFault UnitFails(sim::NcuFault::Kind kind, size_t skip, bool persistent = true) {
    sim::NcuFault f;
    f.kind = kind;
    f.skip = skip;
    f.persistent = persistent;
    if (kind == sim::NcuFault::Garbage) f.data = kGarbage;
    return f;
}

sim::UdpFault Acks(sim::UdpFault::Kind kind, int type, size_t skip, size_t count) {
    sim::UdpFault f;
    f.kind = kind;
    f.type = type;
    f.skip = skip;
    f.count = count;
    f.length = 3;  // a garbled acknowledgement: its status and two echoed bytes
    return f;
}

sim::LoaderFault LoaderFails(sim::LoaderFault::Kind kind, sim::LoaderCommand command, size_t skip) {
    sim::LoaderFault f;
    f.kind = kind;
    f.command = command;
    f.skip = skip;
    f.count = 0;
    return f;
}

struct Case {
    Flow flow;
    const char* fault;                     // what fails, and where
    std::function<void(Devices&)> strike;  // arms the fault
    QStringList boxes;                     // "caption: text"; <file> stands for the image's path
    bool succeeds;                         // the window calls the image updated
    std::optional<QStringList> shown;      // what the flow's page shows afterwards
    int waitsMs;                           // the time-outs and waits the flow's path runs through
};

// Aborts the process when a case runs far past its deadline: a hang must fail the
// suite, not stall it.
class Watchdog {
public:
    Watchdog() : thread_([this] { Watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void Arm(const std::string& what, int ms) {
        std::lock_guard<std::mutex> lock(mu_);
        what_ = what;
        due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        armed_ = true;
        cv_.notify_all();
    }
    void Disarm() {
        std::lock_guard<std::mutex> lock(mu_);
        armed_ = false;
        cv_.notify_all();
    }

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(mu_);
        while (!quit_) {
            if (!armed_) {
                cv_.wait(lock);
                continue;
            }
            if (cv_.wait_until(lock, due_) == std::cv_status::timeout && armed_ && !quit_ &&
                std::chrono::steady_clock::now() >= due_) {
                std::fprintf(stderr, "fault matrix: \"%s\" hangs\n", what_.c_str());
                std::abort();
            }
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::string what_;
    std::chrono::steady_clock::time_point due_{};
    bool armed_ = false;
    bool quit_ = false;
    std::thread thread_;
};

// The process's open descriptors: number -> what it is.
std::map<int, std::string> OpenDescriptors() {
    std::map<int, std::string> fds;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        std::error_code linkError;
        fds[fd] = std::filesystem::read_symlink(entry.path(), linkError).string();
    }
    return fds;
}

// The names of the process's threads, for a report on what holds a descriptor.
std::string ThreadNames() {
    std::string names;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::FILE* f = std::fopen((task.path() / "comm").c_str(), "r");
        if (!f) continue;
        char name[64] = {};
        if (std::fgets(name, sizeof name, f)) names += " " + std::string(name, std::strcspn(name, "\n"));
        std::fclose(f);
    }
    return names;
}

std::string Difference(const std::map<int, std::string>& before, const std::map<int, std::string>& after) {
    std::string out;
    for (const auto& [fd, what] : after)
        if (!before.count(fd) || before.at(fd) != what) out += " +" + std::to_string(fd) + " " + what;
    for (const auto& [fd, what] : before)
        if (!after.count(fd)) out += " -" + std::to_string(fd) + " " + what;
    return out;
}

// Deletions the window's components left to the event loop, run now.
void RunDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

class FaultMatrix : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        SetPauseScale(0.01);
        StartQtNetworking();
    }
    // The first Qt socket of a process starts Qt's proxy lookup thread (with its own
    // descriptor), which then lives as long as the process: started here, before
    // any case counts descriptors.
    static void StartQtNetworking() {
        QUdpSocket socket;
        if (socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
            socket.writeDatagram("x", 1, QHostAddress(QHostAddress::LocalHost), socket.localPort());
        QCoreApplication::processEvents();
    }
    void TearDown() override { SetPauseScale(1.0); }

    // One case: the window and the devices for the flow, the fault, the flow, then
    // everything the case must show.
    void RunCase(const Case& c);

    void Arrange(Flow flow);
    void Drive(Flow flow, int deadlineMs);
    bool Delivered(Flow flow) const;
    QStringList Shown(Flow flow) const;
    void ExpectUsable(Flow flow);

    // Writes the image file and keeps the firmware the device is to receive from it.
    QString UseImage(const Bytes& firmware, const Bytes& file) {
        image = firmware;
        return WriteBytesFile(dir->filePath("fw.bin"), file);
    }
    // The firmware with a mark block naming it as the ISP area (no question is asked).
    QString UseMarkedImage(const Bytes& firmware) { return UseImage(firmware, WithMark(firmware, kInfoItem)); }
    // "TCP/IP" mode towards a device on this machine.
    void ChooseTcp(uint16_t port) {
        form->RadioGroup1->SetItemIndex(kModeTcp);
        form->IP->setEditText("127.0.0.1");
        form->PORT->SetText(QString::number(port));
    }
    void SelectLoaderFamily() {
        form->rgTypeSelect->SetItemIndex(kTypeMtz);
        form->rgModelSelect->SetItemIndex(kLoaderFamily);
        form->ProgramDirectory = dir->path() + '/';
        form->CSpinEdit3->SetValue(300);  // the shortest response time keeps the runs short
        WriteBytesFile(dir->filePath("ISP_LOADER0.Dat"), RandomBytes(700, 5), 2015);
    }
    // The firmware behind a boot loader, taking the command upload it is handed to.
    void LoaderTakesUploads() {
        d.upload = std::make_shared<sim::UploadDevice>();
        auto u = d.upload;
        d.loader->SetOtherRequestHandler([u](const sim::Request& req) { return u->Handle(req); });
    }

    std::unique_ptr<QTemporaryDir> dir;
    RecordingMessageBoxes boxes;
    std::unique_ptr<ScopedMessageBoxService> scoped;
    std::unique_ptr<TForm1> form;
    Devices d;
    Bytes image;                 // the firmware the flow sends, if any
    QStringList lines;           // what the terminal showed after its first answer
    Watchdog watchdog;
};

void FaultMatrix::Arrange(Flow flow) {
    switch (flow) {
    case Flow::ReadVersion: {
        // The whole chain: a short 0x65 answer leads to 0x78 and then 0x64.
        d.line = std::make_unique<sim::Simulator>();
        d.line->WithDevice([](sim::FrameDevice& dev) {
            dev.identityAnswers = true;
            dev.information = sim::FrameDevice::Support::ShortAnswer;
        });
        ConnectSerial(*form, d.line->StartPty());
        return;
    }
    case Flow::UploadDirect:
    case Flow::UploadRiz:
    case Flow::Initialize: {
        d.line = std::make_unique<sim::Simulator>();
        d.upload = std::make_shared<sim::UploadDevice>();
        sim::FrameDevice device;
        if (flow == Flow::UploadRiz) device.address = 5;
        sim::UploadDevice::Attach(device, d.upload);
        if (flow == Flow::UploadRiz) {
            sim::ControllerDevice controller;
            controller.address = 2;
            controller.bus = {device};
            device = controller.AsFrameDevice();
            form->RIZ_CheckBox->setChecked(true);
            form->RIZ_ID->setCurrentIndex(2);
            form->Device_ID->setText("5");
        }
        d.line->WithDevice([&](sim::FrameDevice& dev) { dev = device; });
        d.line->SetPlainBytesFeed(sim::UploadDevice::PlainFeed(d.upload));
        form->cb_Initialize_CheckBox->setChecked(false);
        form->Edit1->setText(UseMarkedImage(Firmware(1100)));  // 18 blocks of 64 bytes
        boxes.answerYes = true;  // "Are you sure ... initialize?"
        ConnectSerial(*form, d.line->StartPty());
        return;
    }
    case Flow::UploadNcu: {
        d.unit = std::make_unique<sim::NcuUnit>();
        d.upload = std::make_shared<sim::UploadDevice>();
        sim::FrameDevice inner;
        inner.address = 3;
        sim::UploadDevice::Attach(inner, d.upload);
        d.unit->AddDevice(inner);
        form->ncu.port = d.unit->Start(0);
        form->RadioGroup1->SetItemIndex(kModeTcp);
        // Family 39 in TCP/IP mode would take the network update.
        form->rgTypeSelect->SetItemIndex(kTypeS);
        form->rgModelSelect->SetItemIndex(0);
        form->cb_Initialize_CheckBox->setChecked(false);
        form->NCU_CheckBox->setChecked(true);
        form->IP->setEditText("127.0.0.1");
        form->ComboBox4->setCurrentIndex(4);  // on "19200" the link is left alone around the upload
        form->Device_ID->setText("3");
        form->Edit1->setText(UseMarkedImage(Firmware(1100)));
        ASSERT_EQ(form->ConnectLink(), 1);
        return;
    }
    case Flow::SystemParameters: {
        d.line = std::make_unique<sim::Simulator>();
        auto store = std::make_shared<sim::ParameterStore>();
        d.line->WithDevice([&](sim::FrameDevice& dev) { dev.handler = sim::ParameterStore::Handler(store); });
        form->SetTabShown(form->SystemParameter, true);
        form->PageControl1->setCurrentWidget(form->SystemParameter);
        ConnectSerial(*form, d.line->StartPty());
        return;
    }
    case Flow::Cards: {
        d.line = std::make_unique<sim::Simulator>();
        auto store = std::make_shared<sim::CardStore>();
        store->SetCounts(7, 8, 18);
        d.line->WithDevice([&](sim::FrameDevice& dev) {
            dev.address = 4;
            dev.handler = sim::CardStore::Handler(store);
        });
        ChooseTcp(d.line->StartTcp(0));
        form->RIZ_ID->setCurrentIndex(4);
        for (TLabeledEdit* e : {form->LabeledEdit3, form->LabeledEdit4, form->LabeledEdit5}) e->SetText("-");
        ASSERT_EQ(form->ConnectLink(), 1);
        return;
    }
    case Flow::NetworkUpdate: {
        d.updater = std::make_unique<sim::UdpUpdater>();
        form->UdpDevicePort = d.updater->Start(0);
        d.updater->SetConfirmationCode(settings::UpdateConfirmationCode().toStdString());
        form->NMUDP1->LocalPort = 0;
        form->RadioGroup1->SetItemIndex(kModeTcp);
        form->IP->setEditText("127.0.0.1");
        form->Edit1->setText(UseMarkedImage(Firmware(1100)));  // 5 blocks of up to 256 bytes
        return;
    }
    case Flow::VerifySerial:
    case Flow::VerifyTcp: {
        // A reader at V 1.00 that takes the upload; the fault is what it does after.
        d.line = std::make_unique<sim::Simulator>();
        d.upload = std::make_shared<sim::UploadDevice>();
        sim::FrameDevice device;
        device.identityAnswers = true;
        sim::UploadDevice::Attach(device, d.upload);
        d.line->WithDevice([&](sim::FrameDevice& dev) { dev = device; });
        if (flow == Flow::VerifyTcp) ChooseTcp(d.line->StartTcp(0));
        form->rgTypeSelect->SetItemIndex(kTypeS);  // the command upload in TCP/IP mode too
        form->rgModelSelect->SetItemIndex(0);
        form->cb_Initialize_CheckBox->setChecked(false);
        form->cbVerifyAfterUpdate->setChecked(true);
        form->VerifyTimeoutMs = 2000;
        form->Edit1->setText(UseMarkedImage(Firmware(1100)));
        if (flow == Flow::VerifyTcp) {
            // On "19200" the link is left alone around the upload.
            form->ComboBox4->setCurrentIndex(form->ComboBox4->findText("19200"));
            ASSERT_EQ(form->ConnectLink(), 1);
        } else {
            ConnectSerial(*form, d.line->StartPty());
        }
        return;
    }
    case Flow::LoaderSerial: {
        d.loader = std::make_unique<sim::BootLoaderDevice>();
        LoaderTakesUploads();
        form->RadioGroup1->SetItemIndex(kModeCom);
        SelectLoaderFamily();
        form->ComboBox2->setEditText(QString::fromStdString(d.loader->StartPty()));
        const Bytes firmware = RandomBytes(1100, 6);
        form->Edit1->setText(UseImage(firmware, firmware));
        return;
    }
    case Flow::LoaderTcp: {
        d.loader = std::make_unique<sim::BootLoaderDevice>();
        LoaderTakesUploads();
        ChooseTcp(d.loader->StartTcp(0));
        SelectLoaderFamily();
        form->ComboBox4->setCurrentIndex(4);  // the hand-over's command upload keeps the TCP link
        form->Edit1->setText(UseMarkedImage(Firmware(1500)));
        return;
    }
    case Flow::ScanSerial:
    case Flow::ScanTcp:
    case Flow::ScanNcu: {
        // Devices at 2, 4 and 6 of the range 1-30.
        std::vector<sim::FrameDevice> bus;
        for (uint32_t id : {2u, 4u, 6u}) {
            sim::FrameDevice dev;
            dev.address = id;
            dev.identityAnswers = true;
            bus.push_back(dev);
        }
        form->SetTabShown(form->Bus, true);
        form->PageControl1->setCurrentWidget(form->Bus);
        form->BusRange->setText("1-30");
        if (flow == Flow::ScanNcu) {
            d.unit = std::make_unique<sim::NcuUnit>();
            for (const sim::FrameDevice& dev : bus) d.unit->AddDevice(dev);
            form->ncu.port = d.unit->Start(0);
            form->RadioGroup1->SetItemIndex(kModeTcp);
            form->NCU_CheckBox->setChecked(true);
            form->IP->setEditText("127.0.0.1");
            ASSERT_EQ(form->ConnectLink(), 1);
            return;
        }
        d.line = std::make_unique<sim::Simulator>();
        d.line->SetDevices(bus);
        if (flow == Flow::ScanTcp) {
            ChooseTcp(d.line->StartTcp(0));
            ASSERT_EQ(form->ConnectLink(), 1);
        } else {
            ConnectSerial(*form, d.line->StartPty());
        }
        return;
    }
    case Flow::Terminal: {
        d.line = std::make_unique<sim::Simulator>();
        d.module = std::make_shared<sim::AtModule>();
        d.line->SetStreamDevice(sim::AtModule::AsStreamDevice(d.module));
        form->SetTabShown(form->HyperTerminal, true);
        form->PageControl1->setCurrentWidget(form->HyperTerminal);
        form->ComboBox2->setEditText(QString::fromStdString(d.line->StartPty()));
        ASSERT_EQ(form->ConnectLink(), 1);
        return;
    }
    }
}

void FaultMatrix::Drive(Flow flow, int deadlineMs) {
    auto loaderEnded = [&] {
        return !form->LoaderRunning() && !form->Timer3->isActive() && !form->Operation.Running();
    };
    switch (flow) {
    case Flow::ReadVersion: form->btnReadVersionClick(); return;
    case Flow::UploadDirect:
    case Flow::UploadRiz:
    case Flow::UploadNcu:
    case Flow::VerifySerial:
    case Flow::VerifyTcp:
    case Flow::NetworkUpdate: form->DKV_XS_L_KClick(); return;
    case Flow::Initialize: form->InitializeClick(); return;
    case Flow::SystemParameters: form->BitBtn1Click(); return;
    case Flow::Cards: form->Button8Click(); return;
    case Flow::LoaderSerial:
        ASSERT_TRUE(form->ArmLoaderSerial());
        ASSERT_TRUE(WaitUntil(loaderEnded, deadlineMs));
        return;
    case Flow::LoaderTcp:
        ASSERT_TRUE(form->ArmLoaderTcp());
        ASSERT_TRUE(WaitUntil(loaderEnded, deadlineMs));
        return;
    case Flow::ScanSerial:
    case Flow::ScanTcp:
    case Flow::ScanNcu: form->BusScanClick(); return;
    case Flow::Terminal: {
        // A first command and its answer; then the fault; then a second command.
        QObject::connect(form.get(), &TForm1::TerminalLineShown, form.get(), [this](const QString& l) { lines << l; });
        form->ListBox1->setCurrentRow(0);  // "AT"
        form->SENDClick();
        ASSERT_TRUE(WaitUntil([&] { return lines.join("") == "OK\r\n"; }, 3000)) << lines.join("|").toStdString();
        lines.clear();
        if (d.betweenCommands) d.betweenCommands();
        form->ListBox1->setCurrentRow(1);  // "AT+VERSION?"
        form->SENDClick();
        // Unless the write failed, the module has had the command and said all it
        // will; the display takes the rest.
        if (boxes.shown.empty()) {
            EXPECT_TRUE(WaitUntil([&] { return d.module->CommandLines().size() >= 2; }, 3000));
            EXPECT_TRUE(d.line->WaitUntilIdle(3000));
        }
        form->Timer4->stop();
        form->Timer4Timer();
        return;
    }
    }
}

// The image reached the device whole: every byte, and the transfer closed.
bool FaultMatrix::Delivered(Flow flow) const {
    if (flow == Flow::NetworkUpdate) return d.updater->Completed() && d.updater->Image() == image;
    if (!d.upload || image.empty()) return false;
    const sim::UploadRecord r = d.upload->Current();
    return r.ended && r.image == image && r.problems.empty();
}

QStringList FaultMatrix::Shown(Flow flow) const {
    switch (flow) {
    case Flow::ReadVersion: return {form->LabeledEdit1->Text(), form->LabeledEdit2->Text()};
    case Flow::Cards: return {form->LabeledEdit3->Text(), form->LabeledEdit4->Text(), form->LabeledEdit5->Text()};
    case Flow::Terminal: return {lines.join("")};
    case Flow::ScanSerial:
    case Flow::ScanTcp:
    case Flow::ScanNcu: {
        QStringList ids;
        for (const bus::FoundDevice& dev : form->BusFound) ids << QString::number(dev.id);
        return {ids.join(','), form->BusStatus->text()};
    }
    case Flow::NetworkUpdate: {
        // How often each block went out, and the label a repeated block leaves.
        std::map<int, int> sends;
        for (const sim::UdpDatagramEntry& e : d.updater->ReceivedDatagrams())
            if (e.bytes.size() > 2 && e.bytes[0] == 0x67) ++sends[e.bytes[1] | e.bytes[2] << 8];
        QStringList out;
        for (const auto& [block, n] : sends) out << QString("%1x%2").arg(block).arg(n);
        return {out.join(' '), form->Label3->text()};
    }
    case Flow::VerifySerial:
    case Flow::VerifyTcp: return {form->StatusText(), VerdictName(form->LastUpdate.verdict())};
    default: return {};
    }
}

void FaultMatrix::ExpectUsable(Flow flow) {
    EXPECT_FALSE(form->Operation.Running());
    // Each control's own state: the one a person sees once the page is shown.
    auto usable = [](QWidget* w) { return !w->testAttribute(Qt::WA_ForceDisabled); };
    const std::map<std::string, QWidget*> controls = {
        {"Button9", form->Button9},       {"DKV_XS_L_K", form->DKV_XS_L_K}, {"rgTypeSelect_QJ", form->rgTypeSelect_QJ},
        {"btnReadVersion", form->btnReadVersion}, {"Initialize", form->Initialize}, {"BitBtn1", form->BitBtn1},
        {"Button8", form->Button8},       {"SEND", form->SEND}, {"BusScan", form->BusScan},
    };
    for (const auto& [name, w] : controls) EXPECT_TRUE(usable(w)) << name << " is left disabled";
    EXPECT_FALSE(form->LoaderRunning());
    EXPECT_FALSE(form->Timer3->isActive());
    EXPECT_FALSE(form->Timer1->isActive());
    if (flow == Flow::NetworkUpdate) {
        EXPECT_FALSE(form->NMUDP1->IsOpen());
    }
}

void FaultMatrix::RunCase(const Case& c) {
    const std::map<int, std::string> before = OpenDescriptors();
    {
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        boxes = RecordingMessageBoxes{};
        scoped = std::make_unique<ScopedMessageBoxService>(&boxes);
        form = std::make_unique<TForm1>();
        // The faults are placed by the flows' own frames; the questions of the
        // verdict after an update have tests of their own.
        form->cbVerifyAfterUpdate->setChecked(false);
        d = Devices{};
        image.clear();
        lines.clear();
        Arrange(c.flow);
        if (HasFatalFailure()) return;
        c.strike(d);

        // The flow ends once its path's time-outs have run, give or take the work
        // around them on a busy machine; a hang would stall the suite, so it aborts.
        const int deadlineMs = c.waitsMs + kRoomMs;
        watchdog.Arm(std::string(FlowName(c.flow)) + ", " + c.fault, deadlineMs + 30000);
        QElapsedTimer t;
        t.start();
        Drive(c.flow, deadlineMs);
        const qint64 took = t.elapsed();
        watchdog.Disarm();
        EXPECT_LT(took, deadlineMs) << "ended after " << took << " ms";

        QStringList expected;
        for (const QString& line : c.boxes) expected << QString(line).replace("<file>", form->Edit1->text());
        EXPECT_EQ(boxes.Lines(), expected);
        // Success is claimed only for an image that arrived whole.
        bool claimed = form->StatusText() == "ROM Updata OK.";
        for (const MessageBoxRequest& b : boxes.shown) claimed = claimed || b.text.startsWith("ROM Updata OK");
        EXPECT_EQ(claimed, c.succeeds);
        EXPECT_TRUE(!claimed || Delivered(c.flow)) << "success shown for an image that did not arrive whole";
        if (c.shown) {
            EXPECT_EQ(Shown(c.flow), *c.shown);
        }
        ExpectUsable(c.flow);

        form.reset();
        scoped.reset();
        d = Devices{};
        dir.reset();
        RunDeferredDeletes();
    }
    const std::map<int, std::string> after = OpenDescriptors();
    EXPECT_EQ(after.size(), before.size()) << "descriptors:" << Difference(before, after) << "; threads:" << ThreadNames();
}

}  // namespace

TEST_F(FaultMatrix, EveryFlowFailsCleanlyWhereverTheDeviceFails) {
    using K = sim::Fault::Kind;
    using L = sim::LoaderCommand;
    using Udp = sim::UdpFault;
    const QString initQuestion = "WARNING: Are you sure you want the device to initialize?";
    // Requests of the command upload before its end step: start, size, 18 blocks.
    constexpr size_t kEndStep = 20;
    // The unit's connection, closed at the end of a run or by a disconnect, waits half
    // a second with the window live.
    constexpr int kUnitClose = 500;
    // The loader runs' response time R.
    constexpr int R = 300;
    // Each case: the flow, what fails where, the boxes, whether the window calls the
    // image updated, what the page shows, and the waits of the flow's path.
    const std::vector<Case> cases = {
        // ---- Read Version: 0x65 (a short answer), 0x78, 0x64; the fault from 0x78 on.
        {Flow::ReadVersion, "silent from the second request",
         [](Devices& d) { d.line->SetFault(LineFails(K::NoAnswer, 1)); },
         {"ERROR No. -10: Target not response "}, false, QStringList{"", ""}, 2 * 1000},
        {Flow::ReadVersion, "garbage from the second request",
         [](Devices& d) { d.line->SetFault(LineFails(K::RawBytes, 1)); },
         {"ERROR No. -11: Target not response "}, false, QStringList{"", ""}, 0},
        // The hung-up line fails the status query (-17), and then the write (-27).
        {Flow::ReadVersion, "vanishes at the second request",
         [](Devices& d) { d.line->SetFault(LineFails(K::Vanish, 1)); },
         {"ERROR No. -27: Target not response "}, false, QStringList{"", ""}, 0},

        // ---- Command upload straight to the device (18 blocks of 64 bytes).
        {Flow::UploadDirect, "silent from the end step",
         [](Devices& d) { d.line->SetFault(LineFails(K::NoAnswer, kEndStep)); },
         {"ERROR No. -10: Upload error!"}, false, std::nullopt, 5000},
        {Flow::UploadDirect, "garbage from block 4",
         [](Devices& d) { d.line->SetFault(LineFails(K::RawBytes, 2 + 4)); },
         {"<file>: upload file data error", "ERROR No. -11: Upload error!"}, false, std::nullopt, 0},
        // Giving the link back at the user's rate finds the port gone.
        {Flow::UploadDirect, "vanishes at block 8",
         [](Devices& d) { d.line->SetFault(LineFails(K::Vanish, 2 + 8)); },
         {"<file>: upload file data error", "ERROR No. -27: Upload error!", "Error: Can't connect !!!!!!!"}, false,
         std::nullopt, 0},

        // ---- Command upload through a RIZ controller, which reports a silent device.
        {Flow::UploadRiz, "the device behind it silent from block 3",
         [](Devices& d) { d.upload->AddFault({sim::UploadStepKind::Block, 3, -1, true, 0}); },
         {"ERROR: upload file data error", "ERROR No. -20: Upload error!"}, false, std::nullopt, 0},
        {Flow::UploadRiz, "the controller answers garbage from the size step",
         [](Devices& d) { d.line->SetFault(LineFails(K::RawBytes, 1)); },
         {"ERROR No. -11: upload file header error"}, false, std::nullopt, kUnitClose},
        {Flow::UploadRiz, "the controller vanishes at the end step",
         [](Devices& d) { d.line->SetFault(LineFails(K::Vanish, kEndStep)); },
         {"ERROR No. -17: Upload error!", "Error: Can't connect !!!!!!!"}, false, std::nullopt, 0},

        // ---- Command upload through a network control unit: login, then the steps.
        {Flow::UploadNcu, "silent from the end step",
         [](Devices& d) { d.unit->SetFault(UnitFails(sim::NcuFault::Silent, 1 + kEndStep)); },
         {"ERROR No. -8: Upload error!"}, false, std::nullopt, 5000 + kUnitClose},
        {Flow::UploadNcu, "garbage from block 5",
         [](Devices& d) { d.unit->SetFault(UnitFails(sim::NcuFault::Garbage, 1 + 2 + 5)); },
         {"ERROR: upload file data error", "ERROR No. -7: Upload error!"}, false, std::nullopt, kUnitClose},
        {Flow::UploadNcu, "closes the connection at block 5",
         [](Devices& d) { d.unit->SetFault(UnitFails(sim::NcuFault::DropConnection, 1 + 2 + 5, false)); },
         {"ERROR: upload file data error", "ERROR No. -3: Upload error!"}, false, std::nullopt, kUnitClose},

        // ---- Initialize: one command.
        {Flow::Initialize, "silent", [](Devices& d) { d.line->SetFault(LineFails(K::NoAnswer, 0)); },
         {initQuestion, "ERROR No. -10: Target not response "}, false, std::nullopt, 3000},
        {Flow::Initialize, "garbage", [](Devices& d) { d.line->SetFault(LineFails(K::RawBytes, 0)); },
         {initQuestion, "ERROR No. -11: Target not response "}, false, std::nullopt, 0},
        {Flow::Initialize, "vanishes", [](Devices& d) { d.line->SetFault(LineFails(K::Vanish, 0)); },
         {initQuestion, "ERROR No. -17: Target not response "}, false, std::nullopt, 0},

        // ---- System parameters: the standby light, then the key control; each failed
        // parameter is named with its own request's number.
        {Flow::SystemParameters, "silent from the key control",
         [](Devices& d) { d.line->SetFault(LineFails(K::NoAnswer, 1)); },
         {"ERROR No. -10: Key Control setting fail !"}, false, std::nullopt, 1000},
        {Flow::SystemParameters, "garbage", [](Devices& d) { d.line->SetFault(LineFails(K::RawBytes, 0)); },
         {"ERROR No. -11: Standby Lights setting fail !", "ERROR No. -11: Key Control setting fail !"}, false,
         std::nullopt, 0},
        {Flow::SystemParameters, "vanishes at the standby light",
         [](Devices& d) { d.line->SetFault(LineFails(K::Vanish, 0)); },
         {"ERROR No. -17: Standby Lights setting fail !", "ERROR No. -27: Key Control setting fail !"}, false,
         std::nullopt, 0},

        // ---- Cards: the counts, then the fingerprints. The page reports only a broken
        // connection that cannot be opened again; the counts shown stay as they were.
        {Flow::Cards, "silent from the fingerprint request",
         [](Devices& d) { d.line->SetFault(LineFails(K::NoAnswer, 1)); }, {}, false, QStringList{"7", "8", "-"},
         3000},
        {Flow::Cards, "garbage", [](Devices& d) { d.line->SetFault(LineFails(K::RawBytes, 0)); }, {}, false,
         QStringList{"-", "-", "-"}, 0},
        {Flow::Cards, "closes the connection at the counts",
         [](Devices& d) { d.line->SetFault(LineFails(K::DropConnection, 0)); }, {}, false,
         QStringList{"-", "-", "-"}, 0},

        // ---- Network update: start, size, five blocks, end; each wait 50 ticks of 100 ms.
        // What it shows: how often each block went out, and the label a repeat leaves.
        {Flow::NetworkUpdate, "one acknowledgement of block 2 dropped",
         [](Devices& d) { d.updater->SetFault(Acks(Udp::Silent, 0x67, 2, 1)); }, {"<file>: ROM Updata OK"}, true,
         QStringList{"0x1 1x1 2x2 3x1 4x1", "waiting error"}, 5000},
        {Flow::NetworkUpdate, "acknowledgements dropped from the end on",
         [](Devices& d) { d.updater->SetFault(Acks(Udp::Silent, 0x68, 0, 0)); }, {"<file>: Upload error"}, false,
         QStringList{"0x1 1x1 2x1 3x1 4x1", "COM"}, 5000},
        // A late copy of the last block's acknowledgement reaches the end's wait first.
        {Flow::NetworkUpdate, "the acknowledgement of the last block duplicated",
         [](Devices& d) { d.updater->SetFault(Acks(Udp::Duplicate, 0x67, 4, 1)); }, {"<file>: ROM Updata OK"},
         true, QStringList{"0x1 1x1 2x1 3x1 4x1", "COM"}, 0},
        // Block 2's acknowledgement comes behind the one of its repeat.
        {Flow::NetworkUpdate, "the acknowledgement of block 2 reordered",
         [](Devices& d) { d.updater->SetFault(Acks(Udp::Reorder, 0x67, 2, 1)); }, {"<file>: ROM Updata OK"}, true,
         QStringList{"0x1 1x1 2x2 3x1 4x1", "waiting error"}, 5000},
        {Flow::NetworkUpdate, "garbled acknowledgements from the size on",
         [](Devices& d) { d.updater->SetFault(Acks(Udp::Short, -1, 1, 0)); }, {"<file>: upload file header error"},
         false, QStringList{"", "COM"}, 0},

        // ---- Loader run over serial, a 700-byte loader (a full block and a last one):
        // IspEnter is checked R + 1000 after it went, each block 2R after. A stop ends
        // the run without handing over.
        {Flow::LoaderSerial, "silent from the last loader block",
         [](Devices& d) { d.loader->AddFault(LoaderFails(sim::LoaderFault::Silent, L::IspBlock, 1)); },
         {"Update Warning No.4: ISP Code Program Error !"}, false, std::nullopt, (R + 1000) + 2 * R + 3 * 2 * R},
        {Flow::LoaderSerial, "garbage to the loader's length",
         [](Devices& d) { d.loader->AddFault(LoaderFails(sim::LoaderFault::WrongCrc, L::IspLength, 0)); },
         {"Update Warning No.5: ISP Code Program Len Error !"}, false, std::nullopt,
         (R + 1000) + 2 * (2 * R) + 3 * R},
        {Flow::LoaderSerial, "vanishes at the last loader block",
         [](Devices& d) { d.loader->AddFault(LoaderFails(sim::LoaderFault::Vanish, L::IspBlock, 1)); },
         {"Update Warning No.4: ISP Code Program Error !"}, false, std::nullopt, (R + 1000) + 2 * R + 3 * 2 * R},

        // ---- Loader run over TCP/IP: an answer is checked R/10 after it came. After a
        // failure the end state hands the image to the command upload over the link
        // again (closing the connections first), which the boot loader takes.
        {Flow::LoaderTcp, "silent to the loader's length",
         [](Devices& d) { d.loader->AddFault(LoaderFails(sim::LoaderFault::Silent, L::IspLength, 0)); },
         {"TCP/IP Error No.7: ISP Code Program Len Error !"}, true, std::nullopt, 3 * R + kUnitClose},
        {Flow::LoaderTcp, "garbage to IspMode",
         [](Devices& d) { d.loader->AddFault(LoaderFails(sim::LoaderFault::WrongCrc, L::IspMode, 0)); },
         {"TCP/IP Error No.8: ISP Mode Error !"}, true, std::nullopt, 3 * R + kUnitClose},
        {Flow::LoaderTcp, "closes the connection at the last loader block",
         [](Devices& d) { d.loader->AddFault(LoaderFails(sim::LoaderFault::Drop, L::IspBlock, 1)); },
         {"TCP/IP Error No.14: Disconnect !"}, true, std::nullopt, kUnitClose},

        // ---- Terminal: "AT" answered, then "AT+VERSION?" meets the fault. What it
        // shows: the lines of the second answer.
        {Flow::Terminal, "silent to the second command",
         [](Devices& d) { d.module->SetAnswer("AT+VERSION?", {}); }, {}, false, QStringList{""}, 0},
        {Flow::Terminal, "noise for the second answer",
         [](Devices& d) { d.module->SetAnswer("AT+VERSION?", kLineNoise); }, {}, false,
         QStringList{QString::fromLatin1(reinterpret_cast<const char*>(kLineNoise.data()),
                                         static_cast<qsizetype>(kLineNoise.size()))},
         0},
        {Flow::Terminal, "vanishes after the first answer",
         [](Devices& d) {
             sim::Simulator* line = d.line.get();
             d.betweenCommands = [line] { line->Stop(); };
         },
         {"ERROR No. -27: Target not response "}, false, QStringList{""}, 0},

        // ---- Bus scan of 1-30 with devices at 2, 4 and 6: the link goes when device 4
        // is asked. The scan ends there, lists what it found and says why, never
        // going on to call the rest of the bus empty.
        {Flow::ScanSerial, "vanishes at device 4",
         [](Devices& d) { d.line->SetFault(LineFails(K::Vanish, 1)); }, {}, false,
         QStringList{"2", "link lost during the scan after address 4 (the serial port could not be read: the "
                          "adapter or the line went away), 4 asked, 1 found"},
         2 * 150},
        {Flow::ScanTcp, "closes the connection at device 4",
         [](Devices& d) { d.line->SetFault(LineFails(K::DropConnection, 1)); }, {}, false,
         QStringList{"2", "link lost during the scan after address 4 (the connection was closed), 4 asked, 1 found"},
         2 * 150},
        // The unit answers the login and addresses 1 to 3 (reporting 1 and 3 absent).
        {Flow::ScanNcu, "the unit closes the connection at device 4",
         [](Devices& d) { d.unit->SetFault(UnitFails(sim::NcuFault::DropConnection, 1 + 3, false)); }, {},
         false,
         QStringList{"2", "link lost during the scan after address 4 (the network control unit closed the "
                          "connection), 4 asked, 1 found"},
         kUnitClose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FlowName(c.flow)) + ": " + c.fault);
        RunCase(c);
    }
}

// The wait for the device after its update (limit 2 s): a device that never comes
// back, one that comes back late, another device at the address, and a TCP device
// that drops its connection while it restarts. Each ends with its verdict on the
// status bar and, for a failure, the box that says what to do.
TEST_F(FaultMatrix, TheVerificationWaitEndsWithTheVerdictWhateverTheDeviceDoes) {
    const QString was = "QJ-R1000 V 1.00 b00 -> ";
    auto restarts = [](int silentMs, const char* name, uint8_t minor, bool drops = false) {
        return [=](Devices& d) {
            sim::FrameDevice next;
            next.name = name;
            next.minor = minor;
            d.upload->RestartAfterImage({silentMs, next, 0, drops});
        };
    };
    const std::vector<Case> cases = {
        {Flow::VerifySerial, "silent after the image",
         [](Devices& d) { d.upload->RestartAfterImage({-1, std::nullopt}); },
         {"Verify after update: The device did not answer Read Version within 2 s after the update. Check its "
          "power and wiring and wait for it to start, then press Read Version. If it still does not answer, update "
          "it again."},
         false, QStringList{was + "no answer: NO-ANSWER", "NO-ANSWER"}, 2000},
        {Flow::VerifySerial, "back late with the new firmware", restarts(1500, "QJ-R1000", 5), {}, false,
         QStringList{was + "V 1.05 b00: OK", "OK"}, 1500},
        {Flow::VerifySerial, "another device answers after the restart", restarts(300, "KS-200", 5),
         {"Verify after update: Another device answers at this address after the update (KS-200 V 1.05 b00). "
          "Check the Device ID and the routing, then press Read Version."},
         false, QStringList{was + "KS-200 V 1.05 b00: WRONG-DEVICE", "WRONG-DEVICE"}, 300},
        {Flow::VerifyTcp, "drops the connection while it restarts", restarts(800, "QJ-R1000", 5, true), {}, false,
         QStringList{was + "V 1.05 b00: OK", "OK"}, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FlowName(c.flow)) + ": " + c.fault);
        RunCase(c);
    }
}

// ---- The service record ---------------------------------------------------------
//
// Its database fails as a device may: the server stops mid-run and comes back, or
// stops answering with its connections open. No operation waits for it beyond the
// update's bounded wait for its first row, nothing is lost once it answers again,
// and a program killed mid-update leaves that update's row as INTERRUPTED.

namespace {

struct RecordedWindow {
    RecordingMessageBoxes boxes;
    ScopedMessageBoxService scoped{&boxes};
    sim::Simulator line;
    std::shared_ptr<sim::UploadDevice> upload = std::make_shared<sim::UploadDevice>();
    std::unique_ptr<TForm1> form;
    QStringList warnings;

    RecordedWindow(const QString& url, const QString& image) {
        sim::FrameDevice device;
        device.identityAnswers = true;
        sim::UploadDevice::Attach(device, upload);
        line.SetDevices({device});
        line.SetPlainBytesFeed(sim::UploadDevice::PlainFeed(upload));
        form = std::make_unique<TForm1>();
        form->UseRecordLocation(record::Location{true, url}, [this](const QString& l) { warnings << l; });
        form->btnReadVersion->show();
        form->cb_Initialize_CheckBox->setChecked(false);
        // The record is what this is about: the device here does not restart, and the
        // verification would wait its whole limit for it.
        form->cbVerifyAfterUpdate->setChecked(false);
        form->Edit1->setText(image);
        boxes.answerYes = true;
        ConnectSerial(*form, line.StartPty());
    }
    // How long a press took.
    qint64 Timed(const std::function<void()>& press) {
        QElapsedTimer t;
        t.start();
        press();
        return t.elapsed();
    }
    qint64 ReadVersion() {
        return Timed([this] { form->btnReadVersionClick(); });
    }
};

}  // namespace

TEST(FaultMatrixRecord, PostgresStoppedMidRunHoldsUpNoOperationAndLosesNoRecord) {
    const QString bin = PostgresBin();
    if (bin.isEmpty()) GTEST_SKIP() << "the PostgreSQL server's programs are not installed (Debian: postgresql)";
    EnsureQtApp();
    SetPauseScale(0.01);
    QTemporaryDir dir;
    PostgresServer server(bin);
    ASSERT_TRUE(server.Start(ClosedLoopbackPort())) << server.LogText().toStdString();
    RecordedWindow w(server.Url(), WriteBytesFile(dir.filePath("fw.bin"), Firmware(1100)));
    // A Read Version on the simulated line takes a few milliseconds; a record that
    // held it up would cost seconds.
    constexpr qint64 kQuickMs = 1000;

    EXPECT_LT(w.ReadVersion(), kQuickMs);
    ASSERT_TRUE(w.form->Records->WaitIdle(10000));
    ASSERT_TRUE(server.Stop());
    EXPECT_LT(w.ReadVersion(), kQuickMs);
    EXPECT_EQ(w.form->LabeledEdit2->Text(), "V 1.00 b00");
    ASSERT_TRUE(w.form->Records->WaitIdle(10000));
    EXPECT_EQ(w.warnings.size(), 1) << w.warnings.join('\n').toStdString();
    ASSERT_TRUE(server.StartAgain());
    EXPECT_LT(w.ReadVersion(), kQuickMs);
    ASSERT_TRUE(w.form->Records->WaitIdle(10000));

    // Stops answering: operations go on; an update waits for its first row 2 s at
    // most, then goes on to its end.
    ASSERT_TRUE(server.Freeze());
    EXPECT_LT(w.ReadVersion(), kQuickMs);
    // Each device the scan finds is a record of its own.
    w.form->BusRange->setText("1-2");
    EXPECT_LT(w.Timed([&] { w.form->BusScanClick(); }), kQuickMs);
    EXPECT_EQ(w.form->BusFound.size(), 1u);
    const qint64 update = w.Timed([&] { w.form->DKV_XS_L_KClick(); });
    EXPECT_TRUE(w.form->LastUpdate.WentThrough()) << w.form->StatusText().toStdString();
    EXPECT_LT(update, 2000 + 5000);
    EXPECT_TRUE(w.upload->Current().ended);
    EXPECT_EQ(w.upload->Current().image, Firmware(1100));
    server.Thaw();
    ASSERT_TRUE(w.form->Records->WaitIdle(20000));
    EXPECT_EQ(w.warnings.size(), 1) << w.warnings.join('\n').toStdString();

    QString why;
    const std::unique_ptr<record::Store> store = record::OpenStore({true, server.Url()}, &why);
    ASSERT_TRUE(store) << why.toStdString();
    QStringList results;
    for (const record::Entry& e : store->Read({}, &why)) results << e.operation + ' ' + e.result;
    EXPECT_EQ(results, (QStringList{"version OK", "version OK", "version OK", "version OK", "scan-device OK",
                                    "scan OK", "update OK"}));
    SetPauseScale(1.0);
}

// A zentrup-cli update killed mid-transfer leaves its row: log and inventory show
// it as INTERRUPTED, its version unknown.
TEST(FaultMatrixRecord, AKilledUpdateLeavesAnInterruptedRecord) {
    QTemporaryDir dir;
    const QString file = WriteBytesFile(dir.filePath("fw.bin"), Firmware(6000));
    SimProcess sim({"--pty", "--upload-to", dir.filePath("got.bin"), "--block-ms", "50"});
    ASSERT_FALSE(sim.ptyPath().isEmpty());
    const QStringList env = {"XDG_DATA_HOME=" + dir.filePath("data")};
    ASSERT_EQ(RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "version"}, 30000, env).exitCode, 0);

    QProcess cli;
    QProcessEnvironment processEnv = QProcessEnvironment::systemEnvironment();
    processEnv.insert("XDG_DATA_HOME", dir.filePath("data"));
    cli.setProcessEnvironment(processEnv);
    cli.start(ProgramPath("zentrup-cli"), {"--com", sim.ptyPath(), "--yes", "--no-init", "update", file});
    ASSERT_TRUE(cli.waitForStarted(5000));
    // Killed once the transfer is under way.
    cli.setReadChannel(QProcess::StandardError);
    QByteArray err;
    while (!err.contains("progress ") && cli.waitForReadyRead(30000)) err += cli.readAllStandardError();
    ASSERT_TRUE(err.contains("progress ")) << err.toStdString();
    ::kill(static_cast<pid_t>(cli.processId()), SIGKILL);
    cli.waitForFinished(5000);

    const ProgramRun log = RunProgram("zentrup-cli", {"--json", "log", "--operation", "update"}, 30000, env);
    const QStringList events = log.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(events.size(), 2) << log.out.toStdString() << log.err.toStdString();
    const QJsonObject record = QJsonDocument::fromJson(events[0].toUtf8()).object();
    EXPECT_EQ(record["result"].toString(), "INTERRUPTED");
    EXPECT_EQ(record["image"].toString(), "fw.bin");
    EXPECT_TRUE(record["detail"].toString().contains("partial image")) << record["detail"].toString().toStdString();
    const ProgramRun inventory = RunProgram("zentrup-cli", {"--json", "inventory"}, 30000, env);
    const QStringList devices = inventory.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(devices.size(), 2) << inventory.out.toStdString();
    const QJsonObject device = QJsonDocument::fromJson(devices[0].toUtf8()).object();
    EXPECT_EQ(device["version"].toString(), "?");
    EXPECT_EQ(device["last_result"].toString(), "INTERRUPTED");
    EXPECT_EQ(device["device"].toString(), "QJ-R1000");
}
