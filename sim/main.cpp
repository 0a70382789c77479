// kelvarn-sim: runs simulated devices on one line (with a network updater and a
// network control unit in front of them when asked) until SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/AtModule.h"
#include "sim/BootLoaderDevice.h"
#include "sim/ControllerTables.h"
#include "sim/NcuUnit.h"
#include "sim/SimCommandLine.h"
#include "sim/Simulator.h"
#include "sim/UdpUpdater.h"
#include "sim/UploadDevice.h"

namespace {

// Writes the path under a temporary name and renames it into place, so a script
// polling FILE never reads half a path.
bool WritePathFile(const std::string& file, const std::string& path) {
  std::string tmp = file + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  const bool written = ::write(fd, path.data(), path.size()) == static_cast<ssize_t>(path.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(name.data(), file.c_str()) != 0) {
    ::unlink(name.data());
    return false;
  }
  return true;
}

void WriteImageFile(const std::string& file, const std::vector<uint8_t>& image) {
  if (WritePathFile(file, std::string(image.begin(), image.end())))
    std::fprintf(stderr, "kelvarn-sim: image of %zu bytes written to %s\n", image.size(), file.c_str());
  else
    std::fprintf(stderr, "kelvarn-sim: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
}

// Writes each image the network updater completes into `file`, and hands it to the
// device (which restarts with it), until stopped.
class UdpImageWriter {
 public:
  UdpImageWriter(const sim::UdpUpdater& updater, std::string file, std::shared_ptr<sim::UploadDevice> device)
      : updater_(updater), file_(std::move(file)), device_(std::move(device)), thread_([this] { Run(); }) {}
  ~UdpImageWriter() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    // An image too large to copy ends the writing, not the simulator.
    try {
      bool completed = false;
      size_t seen = 0;
      while (!stop_) {
        // Wakes for each datagram, and now and then to notice the stop.
        if (!updater_.WaitForDatagrams(seen + 1, 300)) continue;
        seen = updater_.ReceivedCount();
        const bool now = updater_.Completed();
        if (now && !completed) {
          const std::vector<uint8_t> image = updater_.Image();
          WriteImageFile(file_, image);
          if (device_) device_->ImageArrived(image);
        }
        completed = now;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kelvarn-sim: images are no longer written to %s: %s\n", file_.c_str(), e.what());
    }
  }

  const sim::UdpUpdater& updater_;
  const std::string file_;
  const std::shared_ptr<sim::UploadDevice> device_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const sim::ParsedCommandLine cl = sim::ParseSimCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!cl.error.empty()) {
    std::fprintf(stderr, "kelvarn-sim: %s\nTry 'kelvarn-sim --help'.\n", cl.error.c_str());
    return 2;
  }
  const sim::SimOptions& o = cl.options;
  if (o.help) {
    std::fputs(sim::SimHelpText().c_str(), stdout);
    return 0;
  }
  if (o.programVersion) {
    std::fputs(sim::SimVersionText().c_str(), stdout);
    return 0;
  }

  // Block the stop signals before the simulator's thread exists, so it inherits the
  // mask and sigwait below is the only place they arrive.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  sim::Simulator simulator;
  // Each device answers Read Version as the command line describes it, and keeps the
  // images uploaded to it in its own file.
  std::vector<sim::FrameDevice> devices;
  std::shared_ptr<sim::UploadDevice> firstUpload;
  for (const sim::SimDevice& spec : o.devices) {
    sim::FrameDevice device = spec.device;
    device.identityAnswers = true;
    if (!spec.uploadFile.empty()) {
      // The image goes to the file when the end step has come with all of it.
      auto upload = std::make_shared<sim::UploadDevice>();
      upload->OnImage([file = spec.uploadFile](const sim::UploadRecord& r) { WriteImageFile(file, r.image); });
      if (std::optional<sim::UploadDevice::Restart> restart = spec.Restart())
        upload->RestartAfterImage(std::move(*restart));
      upload->SetBlockWriteMs(spec.blockMs);
      if (spec.silentBlock) upload->SilenceFirstUploadFrom(*spec.silentBlock);
      sim::UploadDevice::Attach(device, upload);
      if (!firstUpload) firstUpload = upload;
    }
    if (spec.status) {
      device.handler = [status = *spec.status](const sim::Request&) -> std::optional<sim::Reply> {
        sim::Reply refused;
        refused.status = status;
        refused.data = {0x00};
        return refused;
      };
    }
    devices.push_back(std::move(device));
  }
  // Raw starts carry no address: they go to the first device that takes uploads.
  if (firstUpload) simulator.SetPlainBytesFeed(sim::UploadDevice::PlainFeed(firstUpload));
  const sim::FrameDevice& device = devices.front();
  if (o.controllerKind) {
    sim::ControllerDevice controller;
    controller.kind = *o.controllerKind;
    controller.address = o.controllerAddress;
    controller.bus = devices;
    simulator.SetDevices({controller.AsFrameDevice()});
  } else {
    simulator.SetDevices(devices);
  }
  if (o.cards) {
    auto store = std::make_shared<sim::CardStore>();
    simulator.WithDevice([&](sim::FrameDevice& d) {
      // The card requests are the controller's own; everything else goes on as before.
      auto rest = d.handler;
      auto cards = sim::CardStore::Handler(store);
      d.handler = [cards, rest](const sim::Request& req) -> std::optional<sim::Reply> {
        if (std::optional<sim::Reply> r = cards(req)) return r;
        return rest ? rest(req) : std::nullopt;
      };
    });
  }
  // The unit relays to the same devices the serial line and TCP port lead to.
  sim::NcuUnit ncu;
  if (o.ncuPort)
    simulator.WithDevices([&](std::deque<sim::FrameDevice>& all) {
      for (const sim::FrameDevice& d : all) ncu.AddDevice(d);
    });
  // A device in its boot loader takes the loader commands itself and leaves every
  // other frame to the device's firmware (identity, upload, initialize).
  sim::BootLoaderDevice bootLoader;
  if (o.bootLoader) {
    bootLoader.SetAddress(device.address);
    bootLoader.SetOtherRequestHandler([device](const sim::Request& req) -> std::optional<sim::Reply> {
      if (!device.Addressed(req)) return std::nullopt;
      return device.Answer(req);
    });
  }
  sim::UdpUpdater updater;
  updater.KeepTranscript(false);  // the image is kept either way
  std::unique_ptr<UdpImageWriter> udpWriter;

  if (o.atModule) simulator.SetStreamDevice(sim::AtModule::AsStreamDevice(std::make_shared<sim::AtModule>()));
  if (!o.textLines.empty()) {
    sim::TextDevice text;
    text.versionText = sim::TextDevice::Lines(o.textLines);
    simulator.SetTextDevice(text);
  }
  simulator.KeepTranscript(false);  // it may run for hours; --transcript prints instead
  if (o.transcript)
    simulator.SetTranscriptListener([](const sim::TranscriptEntry& e) {
      std::fprintf(stderr, "%s\n", sim::FormatTranscriptLine(e).c_str());
    });

  try {
    if (o.pty) {
      const std::string path = o.bootLoader ? bootLoader.StartPty() : simulator.StartPty();
      std::printf("PTY=%s\n", path.c_str());
      if (!o.pathFile.empty() && !WritePathFile(o.pathFile, path)) {
        std::fprintf(stderr, "kelvarn-sim: cannot write %s: %s\n", o.pathFile.c_str(), std::strerror(errno));
        return 1;
      }
    }
    if (o.tcpPort) {
      const uint16_t port = o.bootLoader ? bootLoader.StartTcp(*o.tcpPort) : simulator.StartTcp(*o.tcpPort);
      std::printf("TCP=127.0.0.1:%u\n", static_cast<unsigned>(port));
    }
    if (o.udpPort) {
      updater.SetWriteDelay(o.devices.front().blockMs);
      const uint16_t port = updater.Start(*o.udpPort, o.udpAddress);
      std::printf("UDP=%s:%u\n", o.udpAddress.c_str(), static_cast<unsigned>(port));
      // The network updater is the first device's.
      const std::string& file = o.devices.front().uploadFile;
      if (!file.empty()) udpWriter = std::make_unique<UdpImageWriter>(updater, file, firstUpload);
    }
    if (o.ncuPort) std::printf("NCU=127.0.0.1:%u\n", static_cast<unsigned>(ncu.Start(*o.ncuPort)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvarn-sim: %s\n", e.what());
    return 1;
  }
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  udpWriter.reset();
  updater.Stop();
  ncu.Stop();
  bootLoader.Stop();
  simulator.Stop();
  return 0;
}
