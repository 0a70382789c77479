// The whole firmware update as one engine operation, with no window: each
// procedure from the question before to the verdict after, against the simulated
// devices, with a host that records what the operation shows and lends it the
// links a front end would.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ident/BusScanRun.h"
#include "ident/ModelFamilies.h"
#include "isp/FirmwareUpdate.h"
#include "isp/LoaderFiles.h"
#include "isp/LoaderSerialLine.h"
#include "isp/LoaderTcpLine.h"
#include "isp/RestartLink.h"
#include "isp/SharedDatagramSocket.h"
#include "isp/UpdateDatagrams.h"
#include "link/COM_Class.h"
#include "maint/InitializeForms.h"
#include "platform/Pause.h"
#include "route/Route.h"
#include "sim/BootLoaderDevice.h"
#include "sim/Simulator.h"
#include "sim/UdpUpdater.h"
#include "sim/UploadDevice.h"
#include "support/Images.h"
#include "support/Loopback.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Ended = FirmwareUpdateOutcome::Result;
using families::kTypeS;

constexpr int kFamily = 0;  // NarrowFrame commands, 64-byte blocks
constexpr int kTestTickMs = 10;

// A front end in miniature: it records the boxes, status texts and progress, asks
// the device on the update's own route, and hands the link over to the loader's
// line and back, as the window and the console do with theirs.
class RecordingUpdateHost : public FirmwareUpdateHost {
public:
    RecordingUpdateHost(route::Route& route, uint32_t id) : route_(route), id_(id) {}

    QStringList boxes;  // "caption: text"
    QStringList statuses;
    std::vector<int> progress;
    int afterUploads = 0;
    std::string loaderPort;       // the serial loader's port (the link's, let go first)
    uint16_t loaderTcpPort = 0;   // the TCP loader's device port
    DatagramChannel* channel = nullptr;

    MsgResult Box(const QString& text, const QString& caption, MsgIcon, MsgButtons) override {
        boxes << caption + ": " + text;
        return MsgResult::Ok;
    }
    void Status(const QString& text) override { statuses << text; }
    void Progress(int percent) override { progress.push_back(percent); }
    bool StopRequested() const override { return false; }
    MsgResult AskInitialize() override {
        boxes << QString("WARNING: ") + kInitializeQuestion;
        return MsgResult::Ok;
    }

    std::optional<DeviceIdentity> AskIdentity() override { return IdentityOf(Probe()); }
    std::optional<DeviceIdentity> AskRestarted() override {
        return AskReconnecting(route_.link(), [this] { return Probe(); });
    }
    void AfterUpload(bool) override { ++afterUploads; }

    std::unique_ptr<LoaderLine> TakeLoaderLine(bool tcp) override {
        route_.link().Close();
        if (tcp) return std::make_unique<LoaderTcpLine>("127.0.0.1", loaderTcpPort, nullptr);
        auto line = std::make_unique<LoaderSerialLine>(nullptr);
        if (!line->Open(loaderPort)) return nullptr;
        return line;
    }
    bool RelinkAfterLoader(bool tcp) override {
        return tcp ? OpenLoopbackLink(route_.link(), loaderTcpPort) == 0 : OpenSerial(route_.link(), loaderPort);
    }
    DatagramChannel* UpdateChannel() override { return channel; }

    static bool OpenSerial(COM_Class& link, const std::string& path) {
        link.linkMode = LinkSerial;
        link.baudRate = 19200;
        std::strncpy(link.portName, path.c_str(), sizeof link.portName - 1);
        return link.Open(0) == 0;
    }

private:
    bus::ProbeOutcome Probe() {
        bus::ScanRequest request;
        request.model = kFamily;
        request.typeGroup = kTypeS;
        return bus::ProbeOnce(route_, *this, request, id_);
    }

    route::Route& route_;
    uint32_t id_;
};

// What the network updater holds of an image of `size` bytes.
Bytes Received(const sim::UdpUpdater& updater, size_t size) {
    Bytes image = updater.Image();
    image.resize(std::min(image.size(), size));
    return image;
}

sim::FrameDevice Running(uint32_t address, uint8_t minor) {
    sim::FrameDevice d;
    d.address = address;
    d.identityAnswers = true;
    d.major = 1;
    d.minor = minor;
    return d;
}

// The boot-loader device takes the command upload its loader hands over to.
std::shared_ptr<sim::UploadDevice> TakeUploads(sim::BootLoaderDevice& device) {
    auto upload = std::make_shared<sim::UploadDevice>();
    device.SetOtherRequestHandler([upload](const sim::Request& req) { return upload->Handle(req); });
    return upload;
}

// A device on its own line over loopback TCP that answers who it is and takes
// uploads by commands; after an image it restarts as `restart` says (none: it
// answers on as before).
struct UploadLine {
    UploadLine(uint32_t id, uint8_t minor, std::optional<sim::UploadDevice::Restart> restart) {
        sim::FrameDevice device = Running(id, minor);
        if (restart) upload->RestartAfterImage(std::move(*restart));
        sim::UploadDevice::Attach(device, upload);
        line.SetDevices({device});
        opened = OpenLoopbackLink(link, line.StartTcp()) == 0;
    }
    std::shared_ptr<sim::UploadDevice> upload = std::make_shared<sim::UploadDevice>();
    sim::Simulator line;
    COM_Class link;
    route::DirectRoute route{link};
    bool opened = false;
};

class FirmwareUpdate : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The devices' own pauses (a restart, the time before Initialize) are
        // shortened; the time they are given to answer stays real.
        SetPauseScale(0.01);
        request.upload.model = kFamily;
        request.loader.programDirectory = dir.path() + '/';
        request.loader.loaderFolders = {request.loader.programDirectory};
        request.loader.responseMs = 300;
        request.loader.socketErrorCaption = "Tool";
    }
    void TearDown() override { SetPauseScale(1.0); }

    // The image every procedure is asked to send, as the front end read it once.
    void Image(const Bytes& image, uint32_t id) {
        request.upload.deviceId = id;
        request.upload.image = image;
        request.loader.address = static_cast<uint8_t>(id);
        request.loader.image = image;
        request.network.image = image;
        request.network.infoItem = Bytes(16, ' ');
        request.network.confirmationCode = ConfirmationCodeFrom(sim::kUdpDefaultConfirmationCode);
    }
    void WriteLoader(int board, const Bytes& bytes) {
        WriteBytesFile(dir.filePath(LoaderFileName(board)), bytes);
    }

    QTemporaryDir dir;
    FirmwareUpdateRequest request;
    FirmwareLinkState state;
};

}  // namespace

// A reader running V 1.00 takes its image by commands, restarts with V 1.05, is
// initialized after the technician's Yes, and is judged OK.
TEST_F(FirmwareUpdate, ByCommandsFromTheQuestionBeforeToTheVerdict) {
    UploadLine device(7, 0, sim::UploadDevice::Restart{100, Running(7, 5)});
    ASSERT_TRUE(device.opened);
    route::Route& route = device.route;
    const auto& upload = device.upload;
    RecordingUpdateHost host(route, 7);
    const Bytes image = Firmware(3000, 5);
    Image(image, 7);
    request.initializeAfter = true;
    request.initialize.form = InitializeFormFor(route::Kind::Direct, kFamily, kTypeS);
    request.initialize.deviceId = 7;

    const FirmwareUpdateOutcome outcome = RunFirmwareUpdate(route, request, state, host);

    EXPECT_EQ(outcome.result, Ended::Succeeded);
    EXPECT_TRUE(outcome.imageSent);
    EXPECT_EQ(upload->Current().image, image);
    EXPECT_EQ(host.afterUploads, 1);
    EXPECT_EQ(host.boxes, QStringList{QString("WARNING: ") + kInitializeQuestion});
    ASSERT_TRUE(outcome.initialize.has_value());
    EXPECT_EQ(outcome.initialize->outcome, InitializeOutcome::Finished);
    EXPECT_EQ(outcome.verdict(), Verdict::Ok);
    const UpdateVerification::Shown shown = outcome.verification.ShownFor(true);
    EXPECT_EQ(shown.before, "V 1.00 b00");
    EXPECT_EQ(shown.after, "V 1.05 b00");
    EXPECT_EQ(outcome.verdictLine, "QJ-R1000 V 1.00 b00 -> V 1.05 b00: OK");
    EXPECT_EQ(outcome.status, outcome.verdictLine);
    EXPECT_TRUE(host.statuses.contains("ROM Updata OK."));
    EXPECT_TRUE(outcome.Passed());
    ASSERT_FALSE(host.progress.empty());
    EXPECT_EQ(host.progress.back(), 100);
}

// A device that already runs the expected version is asked, and nothing more.
TEST_F(FirmwareUpdate, ADeviceAtTheExpectedVersionGetsOnlyTheQuestion) {
    UploadLine device(3, 5, std::nullopt);
    ASSERT_TRUE(device.opened);
    route::Route& route = device.route;
    const auto& upload = device.upload;
    RecordingUpdateHost host(route, 3);
    Image(Firmware(3000, 6), 3);
    request.verify.expectedVersion = "V 1.05";

    const FirmwareUpdateOutcome outcome = RunFirmwareUpdate(route, request, state, host);

    EXPECT_EQ(outcome.result, Ended::Skipped);
    EXPECT_EQ(outcome.verdict(), Verdict::Skipped);
    EXPECT_FALSE(outcome.imageSent);
    EXPECT_FALSE(upload->Current().ended);
    EXPECT_EQ(host.afterUploads, 0);
    EXPECT_TRUE(outcome.Passed());
    EXPECT_EQ(outcome.status, "QJ-R1000 V 1.05 b00: SKIPPED");
}

// The serial loader: the link lets go of the port, the loader goes to the device,
// and the link takes the port again for the command upload of the image.
TEST_F(FirmwareUpdate, ThroughTheSerialLoaderIntoTheCommandUpload) {
    sim::BootLoaderDevice device;
    const auto upload = TakeUploads(device);
    COM_Class link;
    route::DirectRoute route(link);
    RecordingUpdateHost host(route, 1);
    host.loaderPort = device.StartPty();
    ASSERT_TRUE(RecordingUpdateHost::OpenSerial(link, host.loaderPort));
    const Bytes loader = RandomBytes(1100, 1);
    WriteLoader(0, loader);
    const Bytes image = Firmware(2000, 7);
    Image(image, 1);
    request.procedure = UpdateRoute::LoaderSerial;
    request.verify.verify = false;
    state.loader.sequence = 40;

    const FirmwareUpdateOutcome outcome = RunFirmwareUpdate(route, request, state, host);

    EXPECT_EQ(outcome.result, Ended::Succeeded);
    EXPECT_TRUE(host.boxes.isEmpty()) << host.boxes.join('\n').toStdString();
    EXPECT_EQ(device.Received(2), loader);
    EXPECT_EQ(upload->Current().image, image);
    EXPECT_EQ(outcome.verdict(), Verdict::Off);
    EXPECT_EQ(outcome.status, "ROM Updata OK.");
    // The sequence byte ran on in the link's own state.
    EXPECT_NE(state.loader.sequence, 40);
    EXPECT_EQ(state.loader.loaderPath, dir.filePath(LoaderFileName(0)));
}

// The TCP loader of a current year hands over to the network update: the loader
// goes over the connection, the image over the device's update port.
TEST_F(FirmwareUpdate, ThroughTheTcpLoaderIntoTheNetworkUpdate) {
    sim::BootLoaderDevice device;
    sim::UdpUpdater updater;
    const uint16_t updatePort = updater.Start(0, "127.0.0.1");
    SharedDatagramSocket socket(0, kTestTickMs);
    const std::unique_ptr<StoppableDatagramChannel> channel = socket.ChannelTo("127.0.0.1", updatePort);
    COM_Class link;
    route::DirectRoute route(link);
    RecordingUpdateHost host(route, 1);
    host.loaderTcpPort = device.StartTcp();
    host.channel = channel.get();
    const Bytes loader = RandomBytes(1500, 2);
    WriteLoader(0, loader);
    const Bytes image = Firmware(3000, 8);
    Image(image, 1);
    request.procedure = UpdateRoute::LoaderTcp;
    request.tcpMode = true;
    request.verify.verify = false;

    const FirmwareUpdateOutcome outcome = RunFirmwareUpdate(route, request, state, host);

    EXPECT_EQ(outcome.result, Ended::Succeeded);
    EXPECT_EQ(device.Received(2), loader);
    EXPECT_TRUE(updater.Completed());
    EXPECT_EQ(Received(updater, image.size()), image);
    EXPECT_EQ(host.afterUploads, 0);
}

// The network update alone: the whole image over the datagram channel; a device
// that refuses the size leaves the update failed with nothing taken.
TEST_F(FirmwareUpdate, OverTheNetworkAndItsRefusal) {
    sim::UdpUpdater updater;
    const uint16_t updatePort = updater.Start(0, "127.0.0.1");
    SharedDatagramSocket socket(0, kTestTickMs);
    COM_Class link;
    route::DirectRoute route(link);
    RecordingUpdateHost host(route, 1);
    const Bytes image = Firmware(5000, 9);
    Image(image, 1);
    request.procedure = UpdateRoute::NetworkUpdate;

    {
        const std::unique_ptr<StoppableDatagramChannel> channel = socket.ChannelTo("127.0.0.1", updatePort);
        host.channel = channel.get();
        const FirmwareUpdateOutcome outcome = RunFirmwareUpdate(route, request, state, host);
        EXPECT_EQ(outcome.result, Ended::Succeeded);
        EXPECT_TRUE(updater.Completed());
        EXPECT_EQ(Received(updater, image.size()), image);
        // Nobody answered before on the command link: nothing to judge by.
        EXPECT_EQ(outcome.verdict(), Verdict::Off);
    }
    {
        sim::UdpFault refuse;
        refuse.kind = sim::UdpFault::Status;
        refuse.type = sim::kUdpSizeType;
        refuse.count = 0;  // every attempt
        updater.SetFault(refuse);
        const std::unique_ptr<StoppableDatagramChannel> channel = socket.ChannelTo("127.0.0.1", updatePort);
        host.channel = channel.get();
        const FirmwareUpdateOutcome outcome = RunFirmwareUpdate(route, request, state, host);
        EXPECT_EQ(outcome.result, Ended::Failed);
        EXPECT_FALSE(outcome.imageSent);
        EXPECT_FALSE(outcome.lastBox.isEmpty());
    }
}

// Two whole updates at once, each on its own link, state and host: a loader-based
// update over TCP and a command upload. Both images arrive byte for byte and
// neither run's boxes or status reach the other.
TEST_F(FirmwareUpdate, ALoaderUpdateAndACommandUploadRunAtOnce) {
    sim::BootLoaderDevice loaderDevice;
    const auto loaderUpload = TakeUploads(loaderDevice);
    COM_Class loaderLink;
    route::DirectRoute loaderRoute(loaderLink);
    RecordingUpdateHost loaderHost(loaderRoute, 1);
    loaderHost.loaderTcpPort = loaderDevice.StartTcp();
    WriteLoader(0, RandomBytes(1500, 3));
    const Bytes first = Firmware(2500, 10);
    Image(first, 1);
    request.procedure = UpdateRoute::LoaderTcp;
    request.tcpMode = true;
    request.converter = true;  // behind a converter the loader's device takes the image by commands
    request.verify.verify = false;
    const FirmwareUpdateRequest loaderRequest = request;

    UploadLine device(9, 0, sim::UploadDevice::Restart{50, Running(9, 6)});
    ASSERT_TRUE(device.opened);
    route::Route& uploadRoute = device.route;
    const auto& upload = device.upload;
    RecordingUpdateHost uploadHost(uploadRoute, 9);
    const Bytes second = Firmware(4000, 11);
    Image(second, 9);
    request.procedure = UpdateRoute::CommandUpload;
    request.verify.verify = true;
    const FirmwareUpdateRequest uploadRequest = request;

    FirmwareLinkState uploadState;
    FirmwareUpdateOutcome loaderOutcome, uploadOutcome;
    std::thread a([&] { loaderOutcome = RunFirmwareUpdate(loaderRoute, loaderRequest, state, loaderHost); });
    std::thread b([&] { uploadOutcome = RunFirmwareUpdate(uploadRoute, uploadRequest, uploadState, uploadHost); });
    a.join();
    b.join();

    EXPECT_EQ(loaderOutcome.result, Ended::Succeeded);
    EXPECT_EQ(loaderUpload->Current().image, first);
    EXPECT_TRUE(loaderHost.boxes.isEmpty()) << loaderHost.boxes.join('\n').toStdString();
    EXPECT_EQ(loaderOutcome.status, "ROM Updata OK.");

    EXPECT_EQ(uploadOutcome.result, Ended::Succeeded);
    EXPECT_EQ(upload->Current().image, second);
    EXPECT_TRUE(uploadHost.boxes.isEmpty()) << uploadHost.boxes.join('\n').toStdString();
    EXPECT_EQ(uploadOutcome.verdict(), Verdict::Ok);
    EXPECT_EQ(uploadOutcome.status, "QJ-R1000 V 1.00 b00 -> V 1.06 b00: OK");
    // The loader's sequence ran on in its own link's state only.
    EXPECT_EQ(uploadState.loader.sequence, 0);
}
