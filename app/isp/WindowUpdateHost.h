#pragma once
// The window as the surroundings of a firmware update, on the window's thread: its
// boxes, status bar and two progress bars; the questions to the device on the
// window's route (through a unit's connection, or at the IP box's command port
// for the network update); the link given up to the loader's line and taken back;
// the UDP component for the network update; the link back at the user's rate after
// a command upload; and Initialize's label.
#include <memory>

#include "app/WindowHost.h"
#include "isp/FirmwareUpdate.h"

class WindowDatagramChannel;
class StopEvent;

class WindowUpdateHost : public FirmwareUpdateHost, public WindowHost {
public:
    // For the update `request` asks for: the network update asks the device at its
    // command port, every update the Device ID taken when it started. `loaderStop`
    // ends a loader line's waits (the run's own stop).
    WindowUpdateHost(TForm1& form, const FirmwareUpdateRequest& request,
                     std::shared_ptr<const StopEvent> loaderStop = nullptr);
    ~WindowUpdateHost() override;

    void Progress(int percent) override;
    void LoaderProgress(int percent) override;
    bool StopRequested() const override;
    void RestartPause(int ms) override;

    bool DeviceInLoader() override;
    void Reconnect() override;
    bool TakeUploadRate() override;
    void DropLink() override;
    void SizeFallback(int model) override;
    void BeginProgress() override;
    void LinkState(const QString& text) override;

    std::optional<DeviceIdentity> AskIdentity() override;
    bool BeginAskingAfter() override;
    std::optional<DeviceIdentity> AskRestarted() override;
    void EndAskingAfter() override;

    std::unique_ptr<LoaderLine> TakeLoaderLine(bool tcp) override;
    bool RelinkAfterLoader(bool tcp) override;
    void LoaderLetGo() override;
    bool HandOverImage(CommandUploadRequest& upload) override;
    bool HandOverImage(NetworkTransferRequest& network) override;

    DatagramChannel* UpdateChannel() override;
    void LeaveCommandLink() override;
    void AfterNetworkTransfer() override;

    void AfterUpload(bool succeeded) override;

    MsgResult AskInitialize() override;
    bool BeginInitialize() override;
    void EndInitialize(const InitializeResult& result) override;

private:
    UpdateRoute procedure_;
    std::optional<uint32_t> deviceId_;
    std::shared_ptr<const StopEvent> loaderStop_;
    bool networkStage_ = false;
    // How the device is asked after the update: through the unit's connection
    // opened for it, or on a connection of its own at the command port.
    bool throughUnit_ = false;
    bool ownConnection_ = false;
    std::unique_ptr<WindowDatagramChannel> channel_;
};
